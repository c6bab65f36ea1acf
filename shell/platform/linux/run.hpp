#pragma once
// The platform backend both GTK versions share (core/app_shell.hpp): the
// event loop, quit on the system's signals and on the last window's close,
// the web engine, the bridge and the windows. Each backend's run_app hands
// run_shell a GtkBackend over its Toolkit.
#include "core/app_shell.hpp"
#include "platform/linux/shell_state.hpp"

namespace slatewise::linux_desktop {

class GtkBackend final : public PlatformBackend {
public:
    explicit GtkBackend(Toolkit& toolkit) : shell_(toolkit) {}

    Result<void> open_display() override;
    Result<void> build(const AppContext& context) override;
    Result<void> open_window(const WindowConfig& config, const std::string& address) override;
    void run_loop(std::function<void()> ready) override;

private:
    Shell shell_;
};

}  // namespace slatewise::linux_desktop
