#include "datatypes/py_out/calculations.h"

#include <optional>
#include <vector>

#include "datatypes/py_out/py_out.h"
#include "fmt/format.h"

namespace mavel::py_out {
namespace {

nb::object opt_float(const std::optional<double>& x) {
  return x ? nb::object(nb::float_(*x)) : nb::none();
}

nb::object opt_value(const std::optional<values::Value>& v) {
  return v ? value_to_py(*v) : nb::none();
}

void append(nb::list& list, nb::object item) {
  if (PyList_Append(list.ptr(), item.ptr()) != 0) throw nb::python_error();
}

}  // namespace

nb::dict convert_stats_for_python(std::vector<statistics_methods::PropertyStats> stats) {
  static constexpr const char* kKeys[] = {"parent_idx",
                                          "parent_type",
                                          "parent_title",
                                          "parent_id",
                                          "property",
                                          "value_type",
                                          "children_count",
                                          "property_count",
                                          "valid_count",
                                          "sum",
                                          "avg",
                                          "min",
                                          "max"};
  constexpr size_t kN = std::size(kKeys);
  std::vector<nb::list> lists;
  lists.reserve(kN);
  for (size_t k = 0; k < kN; ++k) lists.push_back(new_list());
  for (const statistics_methods::PropertyStats& s : stats) {
    size_t k = 0;
    append(lists[k++], s.parent_idx ? nb::object(nb::int_(*s.parent_idx)) : nb::none());
    append(lists[k++], text_to_py(s.parent_type ? *s.parent_type : std::string()));
    append(lists[k++], opt_value(s.parent_title));
    append(lists[k++], opt_value(s.parent_id));
    append(lists[k++], text_to_py(s.property));
    append(lists[k++], text_to_py(s.value_type));
    append(lists[k++], nb::int_(s.children_count));
    append(lists[k++], nb::int_(s.property_count));
    append(lists[k++], nb::int_(s.valid_count));
    append(lists[k++], s.is_numeric ? opt_float(s.sum) : nb::none());
    append(lists[k++], s.is_numeric ? opt_float(s.avg) : nb::none());
    append(lists[k++], s.is_numeric ? opt_float(s.min) : nb::none());
    append(lists[k++], s.is_numeric ? opt_float(s.max) : nb::none());
  }
  nb::dict out = new_dict();
  for (size_t k = 0; k < kN; ++k) out[kKeys[k]] = lists[k];
  return out;
}

nb::dict convert_computation_results_for_python(std::vector<calculations::StatResult> results) {
  nb::dict out = new_dict();
  for (size_t i = 0; i < results.size(); ++i) {
    const calculations::StatResult& r = results[i];
    nb::object key = r.label        ? nb::object(text_to_py(*r.label))
                     : r.parent_idx ? nb::object(new_str(fmt::format("node_{}", *r.parent_idx)))
                                    : nb::object(new_str(fmt::format("result_{}", i)));
    nb::object value = nb::none();
    if (!r.error && (r.value.is_number())) value = value_to_py(r.value);
    if (PyDict_SetItem(out.ptr(), key.ptr(), value.ptr()) != 0) throw nb::python_error();
  }
  return out;
}

}  // namespace mavel::py_out
