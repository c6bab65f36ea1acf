#pragma once

namespace slatewise::gtk4 {

// Puts what GTK 4 and WebKitGTK 6.0 read from the environment at start-up there, each setting with
// its reason (start_environment.cpp). Call before GTK starts its threads: setenv while another
// thread reads the environment can crash that thread (seen in GIO's socket thread during start-up).
void set_start_environment();

}  // namespace slatewise::gtk4
