#pragma once
// A web view that nobody can see does no work.
#include <gtk/gtk.h>

namespace sf::shell {

// Follows `window`'s state and keeps `view` (its child) mapped only while the window can be seen:
// neither minimized nor withdrawn nor unmapped (a window manager's other workspace) nor fully
// covered by other windows. The web engine counts an unmapped view as hidden: the page's
// visibility turns "hidden", its animation frames stop and it paints nothing; all of it resumes as
// it was once the window shows again. Call before the window is realized.
void rest_when_unseen(GtkWindow* window, GtkWidget* view);

}  // namespace sf::shell
