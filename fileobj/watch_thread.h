#pragma once
// The directory-watch thread behind posix_dir::SetNotification and posix_dir::Rearm (defined in
// watch_thread.cpp).
//
// One background thread, started by the first notification that is set, polls the modification time
// of every watched directory in turn, one directory per wake-up, each about every
// max(1000, 100 x n) ms for n watched directories. When a directory's time changes (its
// disappearance and reappearance included) its notification is called once, with a temporary
// posix_dir over the same path, and stays silent until Rearm or a new SetNotification. Notification
// calls run without the watch lock, so OnChange may set or drop notifications and destroy
// directories, the watched one included.

// Stops the watch thread, if one runs, and waits for it to end. Notifications set afterwards are no
// longer polled. The exit handler of the current-directory object calls it.
void StopWatchThread();
