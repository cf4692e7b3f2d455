/*
 * Appends to the log by replacing an empty selection at the text's end, so nothing is overwritten.
 */
#include "demo.h"

void append_log(const wchar_t* text) {
  const int length = GetWindowTextLengthW(log_edit);
  SendMessageW(log_edit, EM_SETSEL, static_cast<WPARAM>(length), static_cast<LPARAM>(length));
  SendMessageW(log_edit, EM_REPLACESEL, 0, reinterpret_cast<LPARAM>(text));
  SendMessageW(log_edit, EM_REPLACESEL, 0, reinterpret_cast<LPARAM>(L"\r\n"));
}
