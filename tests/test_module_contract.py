"""The module's namespace, signatures, argument binding and conversion."""

import inspect

import pytest

import quendix

FUNCTIONS = [
    "load_min_instance",
    "split_supplies_uniform",
    "split_supplies_spread",
    "split_supplies_beta_binomial",
    "compute_commodity_demand_heterogeneity",
    "generate_multi_commodity_data",
    "save_multi_commodity_instance",
    "load_multi_commodity_instance",
    "get_adjacency_mapping",
    "get_incidence_mapping",
]
CLASSES = ["Edge", "NetworkInstance", "MultiCommoditySupplies", "MultiCommodityData",
           "ParsedMulticommodityInstance"]


def test_namespace_order_and_docstring():
    assert quendix.__all__ == FUNCTIONS + CLASSES
    assert quendix.__doc__ == ""
    for name in FUNCTIONS:
        function = getattr(quendix, name)
        assert type(function).__name__ == "builtin_function_or_method"
        assert function.__self__ is quendix
        assert function.__module__ == "quendix"


def test_signatures_report_names_and_defaults():
    sig = inspect.signature(quendix.generate_multi_commodity_data)
    assert [(p.name, p.default) for p in sig.parameters.values()] == [
        ("instance", inspect.Parameter.empty),
        ("num_commodities", inspect.Parameter.empty),
        ("method", inspect.Parameter.empty),
        ("randomize_caps", False), ("cap_a", 0.8), ("cap_b", 1.0), ("randomize_costs", False),
        ("cost_a", 0.8), ("cost_b", 1.2), ("concentration_param", 3.0), ("cap_zero", False),
        ("cap_zero_param", 0.0), ("seed", 42),
    ]
    for p in sig.parameters.values():
        assert p.kind is inspect.Parameter.POSITIONAL_OR_KEYWORD
    assert list(inspect.signature(quendix.split_supplies_beta_binomial).parameters) == [
        "data", "num_commodities", "concentration_param", "seed"]
    assert quendix.load_min_instance.__doc__.startswith(
        "Loads a single-commodity network instance from a DIMACS .min file.")


@pytest.mark.parametrize("call, message", [
    (lambda: quendix.load_min_instance(),
     "load_min_instance() missing 1 required positional argument: 'path'"),
    (lambda: quendix.load_min_instance("a", "b"),
     "load_min_instance() takes 1 positional arguments but 2 were given"),
    (lambda: quendix.get_adjacency_mapping(),
     "get_adjacency_mapping() missing 2 required positional arguments: 'nodes' and 'edges'"),
    (lambda: quendix.split_supplies_spread(),
     "split_supplies_spread() missing 3 required positional arguments: "
     "'data', 'num_commodities', and 'seed'"),
    (lambda: quendix.split_supplies_spread({}, seed=1),
     "split_supplies_spread() missing 1 required positional argument: 'num_commodities'"),
    (lambda: quendix.split_supplies_beta_binomial({}, 1, 1.0, 1, 5),
     "split_supplies_beta_binomial() takes from 2 to 4 positional arguments but 5 were given"),
    (lambda: quendix.generate_multi_commodity_data(*range(14)),
     "generate_multi_commodity_data() takes from 3 to 13 positional arguments but 14 were given"),
    (lambda: quendix.load_min_instance(path="x", mode="r"),
     "load_min_instance() got an unexpected keyword argument 'mode'"),
    (lambda: quendix.load_min_instance("x", path="y"),
     "load_min_instance() got multiple values for argument 'path'"),
])
def test_binding_errors(call, message):
    with pytest.raises(TypeError) as info:
        call()
    assert str(info.value) == message


def test_too_many_positional_is_reported_before_keywords():
    with pytest.raises(TypeError, match=r"takes 2 positional arguments but 3 were given"):
        quendix.get_adjacency_mapping([], [], [], bogus=1)


class _Index:
    def __index__(self):
        return 3


class _Float:
    def __float__(self):
        return 2.5


@pytest.mark.parametrize("call, exc_type, message", [
    (lambda: quendix.load_min_instance(5), TypeError,
     "argument 'path': 'int' object is not an instance of 'str'"),
    (lambda: quendix.load_min_instance(None), TypeError,
     "argument 'path': 'None' is not an instance of 'str'"),
    (lambda: quendix.load_min_instance(b"x.min"), TypeError,
     "argument 'path': 'bytes' object is not an instance of 'str'"),
    (lambda: quendix.split_supplies_uniform([(1, 2)], 2), TypeError,
     "argument 'data': 'list' object is not an instance of 'dict'"),
    (lambda: quendix.split_supplies_uniform({1: 1.5}, 2), TypeError,
     "argument 'data': 'float' object cannot be interpreted as an integer"),
    (lambda: quendix.split_supplies_uniform({1: 1}, 2.0), TypeError,
     "argument 'num_commodities': 'float' object cannot be interpreted as an integer"),
    (lambda: quendix.get_adjacency_mapping([], [[1, 2]]), TypeError,
     "argument 'edges': 'list' object is not an instance of 'tuple'"),
    (lambda: quendix.get_adjacency_mapping([], {(1, 2)}), TypeError,
     "argument 'edges': 'set' object is not an instance of 'Sequence'"),
    (lambda: quendix.get_adjacency_mapping({1: 2}, []), TypeError,
     "argument 'nodes': 'dict' object is not an instance of 'Sequence'"),
    (lambda: quendix.get_adjacency_mapping([], [(1, 2, 0)]), ValueError,
     "expected tuple of length 2, but got tuple of length 3"),
    (lambda: quendix.get_incidence_mapping([], [(1, 2)]), ValueError,
     "expected tuple of length 3, but got tuple of length 2"),
    (lambda: quendix.split_supplies_beta_binomial({}, 2, "x"), TypeError,
     "argument 'concentration_param': must be real number, not str"),
    (lambda: quendix.generate_multi_commodity_data(1, 1, 1), TypeError,
     "argument 'instance': 'int' object is not an instance of 'NetworkInstance'"),
])
def test_conversion_errors(call, exc_type, message):
    with pytest.raises(exc_type) as info:
        call()
    assert type(info.value) is exc_type
    assert str(info.value) == message


def test_str_is_refused_as_a_list():
    with pytest.raises(TypeError) as info:
        quendix.get_adjacency_mapping("12", [])
    assert str(info.value).startswith("argument 'nodes': ")


@pytest.mark.parametrize("call", [
    lambda: quendix.split_supplies_uniform({1: 1}, -1),
    lambda: quendix.split_supplies_uniform({1: 1}, 2**64),
    lambda: quendix.split_supplies_uniform({2**63: 1}, 2),
    lambda: quendix.get_adjacency_mapping([-2**63 - 1], []),
])
def test_out_of_range_integers_raise_overflow_without_prefix(call):
    with pytest.raises(OverflowError) as info:
        call()
    assert "argument" not in str(info.value)


def test_lone_surrogate_path_raises_unicode_encode_error():
    with pytest.raises(UnicodeEncodeError):
        quendix.load_min_instance("\udc80.min")


def test_index_and_float_protocols_and_bool_ints_are_accepted():
    assert quendix.split_supplies_uniform({True: _Index()}, _Index()) == {1: [1, 1, 1]}
    assert quendix.get_adjacency_mapping(range(2), ((0, 1),)) == ({0: [], 1: [0]}, {0: [1], 1: []})
    data = {1: 4}
    assert (quendix.split_supplies_beta_binomial(data, 2, _Float(), 7)
            == quendix.split_supplies_beta_binomial(data, 2, 2.5, 7))


def test_repeated_keys_after_conversion_keep_the_last_value():
    class Key:
        def __init__(self, value):
            self.value = value

        def __index__(self):
            return self.value

    assert quendix.split_supplies_uniform({Key(1): 2, Key(1): 4}, 2) == {1: [2, 2]}


def test_type_error_cause_is_kept():
    class Bad:
        def __index__(self):
            try:
                raise KeyError("inner")
            except KeyError as inner:
                raise TypeError("outer") from inner

    with pytest.raises(TypeError) as info:
        quendix.split_supplies_uniform({1: Bad()}, 1)
    assert str(info.value) == "argument 'data': outer"
    assert isinstance(info.value.__cause__, KeyError)


def test_bool_parameters_take_only_bools(tmp_path):
    path = tmp_path / "x.min"
    path.write_text("p min 2 1\nn 1 1\nn 2 -1\na 1 2 0 5 1\n")
    instance = quendix.load_min_instance(str(path))
    with pytest.raises(TypeError) as info:
        quendix.generate_multi_commodity_data(instance, 1, 1, randomize_caps=1)
    assert str(info.value) == "argument 'randomize_caps': 'int' object is not an instance of 'bool'"
    assert quendix.generate_multi_commodity_data(instance, 1, 1, randomize_caps=True).randomized_capacities


def test_numpy_bools_are_accepted(tmp_path):
    np = pytest.importorskip("numpy")
    path = tmp_path / "x.min"
    path.write_text("p min 2 1\nn 1 1\nn 2 -1\na 1 2 0 5 1\n")
    instance = quendix.load_min_instance(str(path))
    data = quendix.generate_multi_commodity_data(instance, 1, 1, randomize_costs=np.bool_(True),
                                                 cap_zero=np.False_)
    assert data.randomized_weights is True and data.cap_zero is False
    # A type that passes for numpy's bool but cannot say its truth value.
    truthless = type("bool_", (), {"__module__": "numpy"})()
    with pytest.raises(TypeError) as info:
        quendix.generate_multi_commodity_data(instance, 1, 1, cap_zero=truthless)
    assert str(info.value) == "argument 'cap_zero': object of type 'bool_' does not define a '__bool__' conversion"


def test_a_string_is_not_a_list_of_nodes():
    with pytest.raises(TypeError) as info:
        quendix.get_adjacency_mapping("123", [])
    assert str(info.value) == "argument 'nodes': Can't extract `str` to `Vec`"


def test_internal_error_is_a_base_exception(internal_error):
    assert internal_error.__bases__ == (BaseException,)
    assert not hasattr(quendix, internal_error.__name__)
    with pytest.raises(BaseException) as info:
        try:
            quendix.split_supplies_uniform({1: 1}, 0)
        except Exception:  # noqa: BLE001 - must not catch it
            pytest.fail("the internal error must not be an Exception")
    assert type(info.value) is internal_error
    assert info.value.args == ("attempt to divide by zero",)
    # The process goes on, and the type is created once.
    with pytest.raises(internal_error):
        quendix.split_supplies_uniform({1: 1}, 0)


@pytest.mark.parametrize("name", CLASSES)
def test_classes_are_closed_heap_types(name):
    cls = getattr(quendix, name)
    assert cls.__module__ == "builtins"
    assert cls.__qualname__ == name
    assert cls.__bases__ == (object,)
    with pytest.raises(TypeError):
        cls()


def test_calls_leave_the_garbage_collector_as_they_found_it():
    import gc

    was_enabled = gc.isenabled()
    try:
        for enabled in (False, True):
            (gc.enable if enabled else gc.disable)()
            quendix.split_supplies_uniform({1: 5, 2: -5}, 2)
            quendix.get_incidence_mapping([1], [(1, 2, 0)])
            assert gc.isenabled() is enabled
    finally:
        (gc.enable if was_enabled else gc.disable)()
