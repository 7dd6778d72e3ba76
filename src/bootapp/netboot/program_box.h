// Runs a program and shows its output live in a message box (pre-scripts and
// shell setup scripts). Main thread.
#pragma once

#include <chrono>
#include <string>

namespace zorv::bootapp {

class MessageBox;

// Starts `program` (its path as the one argument, never a shell text) with
// its standard error merged into its output, appends the output to `box` as
// it comes, then a line of 35 "-" and "Done!", waits `done_pause`, and
// collects the exit status: a non-zero one raises RuntimeError "Failed!"
// (both texts translated). Throws the errors of `execute` when the program
// cannot be started.
void run_program_into_box(const std::string& program, MessageBox& box,
                          std::chrono::milliseconds done_pause = std::chrono::seconds(3));

}  // namespace zorv::bootapp
