#pragma once
// The product face of the shell: one GTK window "main" with a WebKitGTK view showing the embedded
// front end, wired to the shell core.
namespace tessary::webkit {

// Builds the shell and runs its event loop on the calling thread until the application exits
// (the process ends through the exit path). Throws when the shell cannot be built (no display).
// The shell's own argument: --automation allows WebDriver sessions.
void run(int argc, char** argv);

}  // namespace tessary::webkit
