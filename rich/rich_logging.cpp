// The event library's logger inside this package follows the display's own
// logging rules (see LoggerRules). They are selected when the library is
// loaded, before any client can log through it.
#include "logger_rules.h"

namespace {

const bool richLoggingRules = [] {
    kep::setLoggerVariant(LoggerVariant::RichDisplay);
    return true;
}();

}  // namespace
