#pragma once
// The setting that turns backtrace reports on.

namespace fault {

// Whether backtrace reports are wanted: the server's own enable_backtrace where it has one,
// else the library's superuser-only setting vela.enable_backtrace.
bool backtrace_enabled() noexcept;

// True when the server provides enable_backtrace itself, so the library registers no setting.
bool host_has_backtrace_setting() noexcept;

// Registers the library's own setting under name (as vela.enable_backtrace), default off and
// changeable by superusers only, unless the server has enable_backtrace itself or the setting
// is defined already: by an earlier run of the load-time initialization that an error cut short
// (the server refuses a second definition). A placeholder, a value set before the library was
// loaded, is no definition; the definition takes its value over. May leave by the server's
// error jump.
void define_backtrace_setting(const char* name);

}  // namespace fault
