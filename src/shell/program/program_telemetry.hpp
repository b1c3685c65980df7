#pragma once
// The program's usage statistics: one state for the whole process, started
// by the setup step and given its last delivery when the main loop ends.

#include "app/telemetry.hpp"
#include "shell/setup.hpp"

#include <memory>

namespace corvella::shell {

// The service built in, except under WebDriver (`automation`), where the
// real service is never reached: reports go only to the address a test
// names in CORVELLA_TEST_TELEMETRY_URL (its CA in CORVELLA_TEST_TELEMETRY_CA),
// or nowhere.
std::shared_ptr<app::telemetry::Telemetry> make_program_telemetry(bool automation);

// The setup step's start: the stored choice, this version and the system.
void add_telemetry_start(SetupContext& setup, std::shared_ptr<app::telemetry::Telemetry> telemetry,
                         std::string version);

}  // namespace corvella::shell
