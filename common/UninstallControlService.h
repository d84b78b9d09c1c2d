// Removal of the Tolmaric service, shared by the service program's -remove option and
// the uninstaller.
#pragma once

// Stops the service if it runs, waiting a bounded time for it, then deletes it. Reports
// every step and failure on the console only; the caller goes on whatever happened.
void UninstallControlService();
