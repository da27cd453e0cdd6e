#pragma once
// A session that ends by a signal (logout, shutdown: SIGTERM; a closed terminal: SIGHUP) closes
// the window as its close button would, so that what it keeps is written and its workers end,
// instead of the process being cut off where it stands.

class QWidget;

// From then on, until the program ends. The handler only writes a byte to a pipe the event
// loop watches: closing a window is nothing a signal handler may do.
void CloseOnTermination(QWidget* window);
