#pragma once
// The desktop program: reads its command line, hands it to a running copy
// or becomes the running copy, builds the application context, creates the
// main window hidden, runs the setup step and then the GTK main loop until
// the main window is destroyed.
//
// Flags besides the launch arguments: "--multi" (a copy apart: neither
// hands over nor takes hand-overs), "--automation" (driven by WebDriver;
// opens the test channel), "--bench" (opens the test channel).

namespace corvella::shell {

int run_app(int argc, char** argv);

}  // namespace corvella::shell
