#pragma once
// Tells systemd (a unit of Type=notify) where the service stands: ready once the catalogue is
// served, reloading while a new one loads, stopping. Without $NOTIFY_SOCKET it does nothing.

// state: "READY=1", "RELOADING=1", "STOPPING=1", "STATUS=..." or several, one a line.
void NotifySystemd(const char* state);
