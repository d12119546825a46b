// vela_in and vela_out: the type's text input and output functions. vela_in reads a text
// leniently or strictly, as vela.strict_input and the way the text came in say
// (value/strict_input.hpp).

#include <cstring>

#include "arg_read.hpp"
#include "extension.hpp"
#include "host/report.hpp"
#include "operations.hpp"
#include "value/strict_input.hpp"
#include "value/text_form.hpp"

namespace vela {

namespace {

// The lenient reading. Without ":" there is no identifier part for the report to show nor for
// the value.
Vela read_leniently(std::string_view text, SqlName name) {
    const TextParts parts = split_vela_text(text);
    if (!parts.has_id) raise_missing_id_part();
    frame::emit_report(frame::level_debug3, origin, name, " parse parts: ", parts.obj, ", ", parts.id);
    return parse_vela_parts(parts);
}

// The strict reading: a text it refuses is bad input, an ordinary error in the server's terms.
Vela read_strictly(std::string_view text) {
    const StrictReading read = read_vela_text_strictly(text);
    switch (read.outcome) {
        case StrictReading::Outcome::value: return read.value;
        case StrictReading::Outcome::out_of_range:
            frame::raise_server_error_with(
                origin, {frame::sqlstate_numeric_value_out_of_range, strict_input_hint}, "value \"",
                read.part, "\" is out of range for type " VELA_EXTENSION_NAME);
        case StrictReading::Outcome::invalid_syntax: break;
    }
    frame::raise_server_error_with(origin, {frame::sqlstate_invalid_text_representation, strict_input_hint},
                                   "invalid input syntax for type " VELA_EXTENSION_NAME ": \"", text, "\"");
}

// Argument 0, or nothing for an SQL NULL. It is checked as UTF-8 (an argument error otherwise),
// except for the strict reading in a database whose encoding is not UTF-8: there the server has
// checked the text in that encoding (SQL_ASCII checks nothing), and the strict reading, which
// takes ASCII only, refuses any other byte as invalid syntax, quoting the text as given, valid
// in the database's encoding as the server's own input functions quote it.
std::optional<std::string_view> read_in_text(frame::CallFrame call, bool strict, frame::Site site,
                                             SqlName name) {
    if (!strict || GetDatabaseEncoding() == PG_UTF8) {
        return take_arg(frame::arg_text(call, 0), site, name, " argument parsing: ");
    }
    const std::optional<Datum> datum = take_arg(frame::arg_datum(call, 0), site, name, " argument parsing: ");
    if (!datum) return std::nullopt;
    const char* const bytes = DatumGetCString(*datum);
    return std::string_view(bytes, std::strlen(bytes));
}

}  // namespace

Datum in(FunctionCallInfo fcinfo, SqlName name) {
    frame::emit_report(frame::level_debug3, origin, name, " entered");
    const std::optional<frame::CallFrame> call =
        take_arg(frame::call_frame(fcinfo), origin, name, " argument parsing: ");
    const bool strict = reads_strictly(fcinfo);
    const std::optional<std::string_view> text = read_in_text(*call, strict, origin, name);
    if (!text) return null_result(fcinfo);
    frame::emit_report(frame::level_debug3, origin, name, " found source ptr: ", *text);

    const Vela value = strict ? read_strictly(*text) : read_leniently(*text, name);

    // Raw host call: nothing but trivially destructible objects is live.
    void* const block = palloc(sizeof(Vela));
    if (block == nullptr) {
        frame::raise_server_error(origin, name, " cannot allocate memory for Vela data");
    }
    std::memcpy(block, &value, sizeof value);
    return PointerGetDatum(block);
}

Datum out(FunctionCallInfo fcinfo, SqlName name) {
    frame::emit_report(frame::level_debug3, origin, name, " entered");
    const Vela* const value = take_vela_arg(fcinfo, 0, name, origin, name, " argument parsing: ");
    if (value == nullptr) return null_result(fcinfo);
    frame::emit_report(frame::level_debug3, origin, name, " found source: ", TextOf{*value},
                       ", size Vela: ", sizeof(Vela));

    const VelaText text = format_vela_text(*value);
    // Raw host call: nothing but trivially destructible objects is live.
    char* const written = static_cast<char*>(palloc(text.size + 1u));
    if (written == nullptr) {
        frame::raise_server_error(origin, name, " cannot allocate memory for vela as c_char");
    }
    std::memcpy(written, text.data, text.size);
    written[text.size] = '\0';
    return CStringGetDatum(written);
}

}  // namespace vela
