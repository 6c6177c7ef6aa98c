// The drivers the start-up code dispatches to, one per job. Each takes its text argument
// from the command line (at most 259 characters) and returns nothing: a failure ends the
// process inside the driver with its exit code.
#pragma once

// Installs the package in the description file at path (the program file itself for an
// appended package).
void RunInstall(const char* path);
// Uninstalls an installed package by its key: product key path, backslash, package name.
void RunUninstall(const char* packageKey);
// Uninstalls what an uninstall data file describes.
void RunUninstallFile(const char* path);
// Uninstalls every package of a product component, and the component.
void RunUninstallComponent(const char* componentKey, bool silent);
// Maintains the uninstall entries of a wrapper product.
void RunWrapperMode(const char* entryName, bool confirmed);
