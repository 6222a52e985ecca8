// Joins the main window to the connection pool (DM) and the database dialog.
#pragma once

#include <string>

class TMainForm;

// The database step of window creation: opens the pool with the configured string and
// shows "DB ON" or "DB Off" on the database button. An error of the pool (after the first
// connection opened) goes to the caller, which ends window creation.
void kvOpenDatabase(TMainForm& form, const std::string& connectionString);

// Creates the database dialog (owned by the window), connects the database button to
// SpeedButton_DBClick and makes kvOpenDatabase the window's OpenDatabase hook.
void kvWireDatabase(TMainForm& form);

// The database button: shows the dialog modally; once it has closed, however, opens the
// pool with FDConnection0's string. An error of the pool is shown in a message box.
void SpeedButton_DBClick();
