#pragma once

#include <QString>

// The system's credential store, where there is one the program can use without a service of
// its own: Windows' Credential Manager. Elsewhere it is not there, and the operator gives a
// password file or the environment.
namespace SecretStore {
bool available();
// The secret kept under the name, or nothing.
QString load(const QString& name);
// Keeps the secret under the name (an empty one takes it away); false when it could not.
bool save(const QString& name, const QString& secret);
} // namespace SecretStore
