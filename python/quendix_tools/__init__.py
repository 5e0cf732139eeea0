"""Tools around the ``quendix`` records: numpy arrays of the records, safe file output, and
the work behind the ``quendix`` command line."""
