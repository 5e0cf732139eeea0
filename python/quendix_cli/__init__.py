"""The ``quendix`` command line: generate, inspect and plot multi-commodity instances."""
