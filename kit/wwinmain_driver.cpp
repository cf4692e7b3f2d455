// The driver's default entry, in a file of its own: only a test that starts
// wWinMain links it, so a test naming its own entry needs no wWinMain.
#include <tideloom/program_driver.h>

namespace tideloom::test_kit {

int run_wwinmain() {
  wchar_t command_line[] = L"";
  return wWinMain(GetModuleHandleW(nullptr), nullptr, command_line, SW_SHOW);
}

program_driver::program_driver() : program_driver(run_wwinmain) {}

}  // namespace tideloom::test_kit
