"""The argument binder: binding texts, converters, access flag and error mapping.

Driven through mavel_binder_testext, a test-only module whose KnowledgeGraph class is
built from the same shell code as the real one, with probe methods:
three(a, b, c), opt(a, b=None, c=None), kw(a, b=None, *, k=False, req), nothing(),
convert(kind, value), call_exclusive(fn), call_shared(fn), touch(), with_other(other, fn),
fail(kind, text), throw_cpp() and the module function func(path, mode=None).
"""

import decimal

import numpy as np
import pytest

import mavel_binder_testext as ext
import mavel_graph


@pytest.fixture
def g():
    return ext.KnowledgeGraph()


# ----------------------------------------------------------------------------------------------
# Binding


BIND_ERRORS = [
    # (method, args, kwargs, message)
    ("three", (), {},
     "KnowledgeGraph.three() missing 3 required positional arguments: 'a', 'b', and 'c'"),
    ("three", (1,), {},
     "KnowledgeGraph.three() missing 2 required positional arguments: 'b' and 'c'"),
    ("three", (1, 2), {}, "KnowledgeGraph.three() missing 1 required positional argument: 'c'"),
    ("three", (1,), {"c": 3},
     "KnowledgeGraph.three() missing 1 required positional argument: 'b'"),
    ("three", (1, 2, 3, 4), {},
     "KnowledgeGraph.three() takes 3 positional arguments but 4 were given"),
    ("three", (1, 2, 3), {"d": 4}, "KnowledgeGraph.three() got an unexpected keyword argument 'd'"),
    ("three", (1, 2, 3), {"a": 4}, "KnowledgeGraph.three() got multiple values for argument 'a'"),
    ("opt", (), {}, "KnowledgeGraph.opt() missing 1 required positional argument: 'a'"),
    ("opt", (1, 2, 3, 4), {},
     "KnowledgeGraph.opt() takes from 1 to 3 positional arguments but 4 were given"),
    ("opt", (1,), {"b": 2, "zz": 1},
     "KnowledgeGraph.opt() got an unexpected keyword argument 'zz'"),
    ("kw", (1,), {}, "KnowledgeGraph.kw() missing 1 required keyword argument: 'req'"),
    ("kw", (1, 2, 3), {},
     "KnowledgeGraph.kw() takes from 1 to 2 positional arguments but 3 were given"),
    ("kw", (), {"req": 1}, "KnowledgeGraph.kw() missing 1 required positional argument: 'a'"),
    ("kw", (1,), {"b": 1, "k": 2, "req": 3, "a": 4},
     "KnowledgeGraph.kw() got multiple values for argument 'a'"),
]


@pytest.mark.parametrize("method,args,kwargs,message", BIND_ERRORS)
def test_binding_errors_have_exact_texts(g, method, args, kwargs, message):
    with pytest.raises(TypeError) as info:
        getattr(g, method)(*args, **kwargs)
    assert str(info.value) == message


@pytest.mark.parametrize("method,args,kwargs,expected", [
    ("three", (1, 2, 3), {}, (1, 2, 3)),
    ("three", (), {"c": 3, "b": 2, "a": 1}, (1, 2, 3)),
    ("three", (1,), {"c": None, "b": None}, (1, None, None)),  # required but None is a value
    ("opt", (1,), {}, (1, None, None)),
    ("opt", (1,), {"c": 3}, (1, None, 3)),
    ("kw", (1,), {"req": 5}, (1, None, None, 5)),
    ("kw", (), {"a": 1, "k": True, "req": 2, "b": 0}, (1, 0, True, 2)),
])
def test_binding_places_arguments(g, method, args, kwargs, expected):
    assert getattr(g, method)(*args, **kwargs) == expected


def test_function_binding_names_the_function_alone():
    assert ext.func("p") == ("p", None)
    with pytest.raises(TypeError) as info:
        ext.func()
    assert str(info.value) == "func() missing 1 required positional argument: 'path'"
    with pytest.raises(TypeError) as info:
        ext.func(1, 2, 3)
    assert str(info.value) == "func() takes from 1 to 2 positional arguments but 3 were given"


def test_member_without_parameters_refuses_arguments_itself(g):
    with pytest.raises(TypeError):
        g.nothing(1)
    with pytest.raises(TypeError):
        g.nothing(x=1)


def test_text_signatures_come_from_the_row(g):
    assert ext.KnowledgeGraph.kw.__text_signature__ == "($self, a, b=None, *, k=False, req)"
    assert ext.KnowledgeGraph.nothing.__text_signature__ == "($self)"
    assert ext.KnowledgeGraph.kw.__doc__ == "Keyword-only."
    assert ext.func.__text_signature__ == "(path, mode=None)"


# ----------------------------------------------------------------------------------------------
# Converters


class IndexOnly:
    def __index__(self):
        return 7


class IndexTypeError:
    def __index__(self):
        raise TypeError("bad index")


class IndexValueError:
    def __index__(self):
        raise ValueError("index refused")


CONVERT_OK = [
    ("str", "abc", "abc"),
    ("str", "ä€😀", "ä€😀"),
    ("opt_str", None, None),
    ("bool", True, True),
    ("bool", False, False),
    ("bool", np.bool_(True), True),
    ("opt_bool", None, None),
    ("u64", 5, 5),
    ("u64", 2**64 - 1, 2**64 - 1),
    ("u64", True, 1),
    ("u64", np.int64(9), 9),
    ("u64", IndexOnly(), 7),
    ("u32", 2**32 - 1, 2**32 - 1),
    ("usize", 3, 3),
    ("i64", -(2**63), -(2**63)),
    ("opt_u64", None, None),
    ("f64", 1, 1.0),
    ("f64", 2.5, 2.5),
    ("f64", decimal.Decimal("1.5"), 1.5),
    ("f64", np.float32(0.5), 0.5),
    ("str_list", ["a", "b"], ["a", "b"]),
    ("str_list", ("a",), ["a"]),
    ("str_list", [], []),
    ("dict", {"a": 1}, {"a": 1}),
    ("list", [1], [1]),
]


@pytest.mark.parametrize("kind,value,expected", CONVERT_OK)
def test_converters_accept(g, kind, value, expected):
    assert g.convert(kind, value) == expected


CAST = "argument 'value': '{}' object cannot be cast as '{}'"

CONVERT_TYPE_ERRORS = [
    ("str", 1, CAST.format("int", "str")),
    ("str", b"x", CAST.format("bytes", "str")),
    ("str", None, CAST.format("NoneType", "str")),
    ("bool", 1, CAST.format("int", "bool")),
    ("bool", None, CAST.format("NoneType", "bool")),
    ("u64", 1.5, CAST.format("float", "int")),
    ("u64", "5", CAST.format("str", "int")),
    ("i64", None, CAST.format("NoneType", "int")),
    ("f64", "1.0", CAST.format("str", "float")),
    ("f64", None, CAST.format("NoneType", "float")),
    ("str_list", "ab", CAST.format("str", "list")),
    ("str_list", ["a", 1], CAST.format("int", "str")),
    ("str_list", 5, CAST.format("int", "list")),
    ("str_list", {"a": 1}, CAST.format("dict", "list")),
    ("dict", [], CAST.format("list", "dict")),
    ("list", (), CAST.format("tuple", "list")),
    ("kg", 1, CAST.format("int", "KnowledgeGraph")),
    ("kg", IndexOnly(), CAST.format("IndexOnly", "KnowledgeGraph")),
    ("u64", IndexTypeError(), "argument 'value': bad index"),
]


@pytest.mark.parametrize("kind,value,message", CONVERT_TYPE_ERRORS)
def test_converters_refuse_with_cast_text(g, kind, value, message):
    with pytest.raises(TypeError) as info:
        g.convert(kind, value)
    assert str(info.value) == message


@pytest.mark.parametrize("kind,value", [
    ("u64", -1),
    ("u64", 2**64),
    ("u32", 2**32),
    ("usize", -3),
    ("i64", 2**63),
    ("i64", -(2**63) - 1),
    ("f64", 10**400),
])
def test_out_of_range_ints_raise_unprefixed_overflow(g, kind, value):
    with pytest.raises(OverflowError) as info:
        g.convert(kind, value)
    assert not str(info.value).startswith("argument")


def test_u32_overflow_text(g):
    with pytest.raises(OverflowError) as info:
        g.convert("u32", 2**32)
    assert str(info.value) == "out of range integral type conversion attempted"


def test_non_type_errors_from_conversions_pass_unchanged(g):
    with pytest.raises(ValueError, match="^index refused$"):
        g.convert("u64", IndexValueError())
    with pytest.raises(UnicodeEncodeError):
        g.convert("str", "\ud800")


def test_kg_converter_accepts_the_module_class_only(g):
    assert g.convert("kg", ext.KnowledgeGraph()) == 0
    # The real module's class is a different class: not accepted by this module.
    with pytest.raises(TypeError, match="cannot be cast as 'KnowledgeGraph'"):
        g.convert("kg", mavel_graph.KnowledgeGraph())


# ----------------------------------------------------------------------------------------------
# Access flag


def test_exclusive_call_refuses_re_entry(g):
    with pytest.raises(RuntimeError, match="^Already mutably borrowed$"):
        g.call_exclusive(lambda: g.nothing())
    with pytest.raises(RuntimeError, match="^Already borrowed$"):
        g.call_exclusive(lambda: g.touch())
    with pytest.raises(RuntimeError, match="^Already mutably borrowed$"):
        g.call_exclusive(lambda: g.last_mutation_stats)


def test_shared_calls_nest_but_refuse_exclusive(g):
    assert g.call_shared(lambda: g.call_shared(lambda: g.node_count())) == 0
    with pytest.raises(RuntimeError, match="^Already borrowed$"):
        g.call_shared(lambda: g.touch())


# A light member (no Python code, no cancellation in its body) keeps every rule of a shared
# member without parameters.
@pytest.mark.parametrize("name", ["node_count", "light_count"])
def test_light_members_keep_the_shared_rules(g, name):
    call = getattr(g, name)
    assert getattr(ext.KnowledgeGraph, name).__text_signature__ == "($self)"
    assert call() == 0
    assert g.call_shared(lambda: g.call_shared(call)) == 0
    with pytest.raises(RuntimeError, match="^Already mutably borrowed$"):
        g.call_exclusive(call)
    with pytest.raises(TypeError, match="takes no arguments"):
        call(1)
    assert g.touch() is None


def test_light_member_errors_become_python_errors(g):
    with pytest.raises(SystemError, match="plain C\\+\\+ failure"):
        g.light_throw()
    assert g.touch() is None


def test_other_objects_are_independent(g):
    h = ext.KnowledgeGraph()
    assert g.call_exclusive(lambda: h.call_exclusive(lambda: 5)) == 5


def test_other_argument_holds_a_shared_borrow(g):
    h = ext.KnowledgeGraph()
    with pytest.raises(RuntimeError, match="^Already borrowed$"):
        g.with_other(h, lambda: h.touch())
    assert g.with_other(h, lambda: h.nothing()) is None
    assert g.with_other(g, lambda: g.nothing()) is None
    # An object held exclusively cannot be lent as `other`.
    with pytest.raises(RuntimeError, match="^Already mutably borrowed$"):
        h.call_exclusive(lambda: g.with_other(h, lambda: 1))


def test_flag_is_released_after_errors(g):
    def boom():
        raise KeyError("x")

    with pytest.raises(KeyError):
        g.call_exclusive(boom)
    with pytest.raises(RuntimeError):
        g.call_exclusive(lambda: g.touch())
    h = ext.KnowledgeGraph()
    with pytest.raises(RuntimeError):
        g.with_other(h, lambda: h.touch())
    # Nothing stays held.
    assert g.touch() is None
    assert h.touch() is None
    assert g.call_exclusive(lambda: 1) == 1


# ----------------------------------------------------------------------------------------------
# Errors raised by bodies


@pytest.mark.parametrize("kind,exc", [
    (0, ValueError),
    (1, KeyError),
    (2, TypeError),
    (3, RuntimeError),
    (4, OSError),
    (99, ValueError),
])
def test_engine_error_kinds_map_to_exception_classes(g, kind, exc):
    with pytest.raises(exc) as info:
        g.fail(kind, "engine says no: ü")
    assert type(info.value) is exc
    assert info.value.args == ("engine says no: ü",)


def test_plain_cpp_exception_becomes_system_error(g):
    with pytest.raises(SystemError, match="plain C\\+\\+ failure"):
        g.throw_cpp()
    assert g.touch() is None
