// The bindings sets argument of ConfiguredInferModel.run_async: a sequence of ConfiguredInferModelBindings, read
// in place. The list conversion would copy every set, a new slot per edge, on every call.
#ifndef PYKELZORT_BINDINGS_SETS_HPP
#define PYKELZORT_BINDINGS_SETS_HPP

#include "bound_type.hpp"
#include "configured_infer_model_wrapper.hpp"
#include "inline_vector.hpp"

#include <pybind11/pybind11.h>

namespace kelzort {

struct BindingsSets {
    struct Set {
        pybind11::object owner; // keeps the set alive for the call
        ConfiguredInferModelBindingsWrapper *wrapper = nullptr;
    };
    InlineVector<Set, 4> sets;

    // Whether one set appears more than once.
    bool repeats() const
    {
        for (size_t i = 0; i < sets.size(); i++) {
            for (size_t j = i + 1; j < sets.size(); j++) {
                if (sets[i].wrapper == sets[j].wrapper) {
                    return true;
                }
            }
        }
        return false;
    }
};

} // namespace kelzort

namespace pybind11 {
namespace detail {

// Accepts what the list conversion accepts (any sequence but str and bytes, of bindings sets), refuses the same way.
template <>
struct type_caster<kelzort::BindingsSets> {
    using Wrapper = kelzort::ConfiguredInferModelBindingsWrapper;
    PYBIND11_TYPE_CASTER(kelzort::BindingsSets, const_name("List[") + make_caster<Wrapper>::name + const_name("]"));

    bool load(handle source, bool convert)
    {
        if (!isinstance<sequence>(source) || isinstance<bytes>(source) || isinstance<str>(source)) {
            return false;
        }
        const auto items = reinterpret_borrow<sequence>(source);
        const size_t count = items.size();
        value.sets.clear();
        type_caster_generic item_caster(kelzort::bound_type<Wrapper>());
        for (size_t i = 0; i < count; i++) {
            object item = items[i];
            if (auto *const wrapper = kelzort::exact_value<Wrapper>(item.ptr())) {
                value.sets.push_back({std::move(item), wrapper});
                continue;
            }
            if (!item_caster.load(item, convert)) {
                return false;
            }
            // None passes the load with conversions and raises here, as with the list conversion.
            if (nullptr == item_caster.value) {
                throw reference_cast_error();
            }
            value.sets.push_back({std::move(item), static_cast<Wrapper *>(item_caster.value)});
        }
        return true;
    }
};

} // namespace detail
} // namespace pybind11

#endif
