/*
 * Backs make_error_code with a category whose known codes compare equal to a generic condition and
 * borrow its message.
 */
#include <tideloom/errors.h>

#include <string>

namespace tideloom {

namespace {

class runtime_error_category final : public std::error_category {
 public:
  const char* name() const noexcept override { return "tideloom"; }

  std::error_condition default_error_condition(int code) const noexcept override {
    if (known(code)) return std::errc::resource_unavailable_try_again;
    return {code, *this};
  }

  std::string message(int code) const override {
    if (known(code)) {
      return std::generic_category().message(
          static_cast<int>(std::errc::resource_unavailable_try_again));
    }
    return "unknown tideloom error " + std::to_string(code);
  }

 private:
  // Relies on errc being contiguous: 1 to 3 pass, 0 and 4 do not, so a code added after no_thread
  // must move the upper bound.
  static bool known(int code) noexcept {
    return code >= static_cast<int>(errc::too_many_admission_waits) &&
           code <= static_cast<int>(errc::no_thread);
  }
};

}  // namespace

const std::error_category& runtime_category() noexcept {
  // Categories compare by address, so every caller must get this one instance.
  static const runtime_error_category category;
  return category;
}

}  // namespace tideloom
