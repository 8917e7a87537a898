#pragma once

namespace ombi::frontend {

// A second start reaches the running instance through its main window's message window
// (named after the window title, "OmbiQuenMainWindow"): bring sends WM_USER, which shows,
// raises and activates the window; hide sends WM_CLOSE, which hides it. Each logs the running
// instance's process id as its handle, or that none was found.
void bring_running_instance_to_front();
void hide_running_instance();

} // namespace ombi::frontend
