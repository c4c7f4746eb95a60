#pragma once
// The few settings, read once from the environment at first use. The program takes
// no options (only --help and --version); everything else is a constant of the code.

#include <string>

namespace quorvane::settings {

// Origin of the maker's service (AI gateway, account, updates), without a trailing "/".
const std::string& ServiceURL();
// Origin of the exchange-rate service, without a trailing "/".
const std::string& RatesURL();
// Root below which the Linux volume source walks ("/" by default).
const std::string& VolumeRoot();
// "window" or "browser"; empty when unset (the shell then decides by the display).
const std::string& Shell();
// Port of the browser shell's loopback server; 0 picks a free one.
int BridgePort();
// When set, every open request runs this program with the target as its one argument.
const std::string& OpenCommand();
// The key combination that calls up the launcher, as a GTK accelerator ("<Super>space");
// empty for the default, Ctrl+Space.
const std::string& Hotkey();
// QUORVANE_START_HIDDEN=1: the window stays hidden until the hotkey or a second
// start shows it (the start at login); any other value, or none, shows it at once.
// The first call also takes the variable out of the environment, so that nothing
// the launcher starts inherits it (a terminal, and a launcher started by hand from
// that terminal, which must show its window); make it before other threads run.
bool StartHidden();

}  // namespace quorvane::settings
