#pragma once
// Internal faults: failed internal checks and impossible states. A fault runs the installed
// fault handler where it is raised, while the faulting frames are still on the stack, and then
// unwinds as an InternalFault to the call boundary.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "host/source_location.hpp"

namespace fault {

struct Location {
    const char* file;
    std::uint32_t line;
    std::uint32_t col;

    static Location of(const frame::SourceLocation& where) noexcept {
        return Location{where.file_name(), where.line(), where.column()};
    }
};

// What a fault carries: a fixed text, an owned text, or something else without text.
class Payload {
public:
    static Payload fixed(std::string_view text) noexcept { return Payload(text); }
    static Payload owned(std::string text) noexcept { return Payload(std::move(text)); }
    static Payload other() noexcept { return Payload(); }

    // The fault's text; absent for a payload that is no text. It may hold NUL bytes.
    std::optional<std::string_view> text() const noexcept;

private:
    enum class Kind { fixed, owned, other };
    Payload() noexcept : kind_(Kind::other) {}
    explicit Payload(std::string_view text) noexcept : kind_(Kind::fixed), fixed_(text) {}
    explicit Payload(std::string text) noexcept : kind_(Kind::owned), owned_(std::move(text)) {}

    Kind kind_;
    std::string_view fixed_;
    std::string owned_;
};

// The unwinding of a fault, caught only by the call boundary.
struct InternalFault {
    std::optional<Location> location;
    Payload payload;
};

// The process-wide handler that every fault runs where it is raised.
class FaultHandler {
public:
    virtual ~FaultHandler() = default;
    virtual void on_fault(const std::optional<Location>& location, const Payload& payload) = 0;
};

// Puts handler into the process-wide slot and destroys the handler it held before (at first
// the default one, which writes faults to standard error). Takes ownership of handler.
void install_fault_handler(FaultHandler* handler) noexcept;

// Raises an internal fault: runs the handler, then unwinds.
[[noreturn]] void raise_fault(Payload payload, std::optional<Location> location);

[[noreturn]] inline void raise_fault(std::string_view fixed_text,
                                     frame::SourceLocation where = frame::SourceLocation::current()) {
    raise_fault(Payload::fixed(fixed_text), Location::of(where));
}

[[noreturn]] inline void raise_fault_owned(std::string text,
                                           frame::SourceLocation where = frame::SourceLocation::current()) {
    raise_fault(Payload::owned(std::move(text)), Location::of(where));
}

}  // namespace fault
