/*
 * Keeps secrets by name in the Windows credential store, as generic credentials holding UTF-16
 * text. On other platforms nothing is stored: available() and save() return false and load()
 * returns an empty string.
 */
#include "secretstore.h"

#ifdef Q_OS_WIN
#include <windows.h>
#include <wincred.h>

namespace SecretStore {
bool available()
{
    return true;
}

QString load(const QString& name)
{
    PCREDENTIALW cred = nullptr;
    if (!::CredReadW(reinterpret_cast<LPCWSTR>(name.utf16()), CRED_TYPE_GENERIC, 0, &cred))
        return {};
    // The size is in bytes and the length in characters: 12 bytes make 6. The copy must be made
    // before the buffer is wiped and freed.
    const QString secret = QString::fromUtf16(reinterpret_cast<const char16_t*>(cred->CredentialBlob),
                                              static_cast<qsizetype>(cred->CredentialBlobSize / sizeof(char16_t)));
    ::SecureZeroMemory(cred->CredentialBlob, cred->CredentialBlobSize);
    ::CredFree(cred);
    return secret;
}

bool save(const QString& name, const QString& secret)
{
    // Saving an empty secret deletes the entry, and having none to delete counts as success.
    if (secret.isEmpty())
        return ::CredDeleteW(reinterpret_cast<LPCWSTR>(name.utf16()), CRED_TYPE_GENERIC, 0) ||
               ::GetLastError() == ERROR_NOT_FOUND;
    // CREDENTIALW takes pointers to writable text, so both strings are local copies that must live
    // until CredWriteW returns.
    std::wstring target = name.toStdWString();
    std::wstring blob = secret.toStdWString();
    CREDENTIALW cred{};
    cred.Type = CRED_TYPE_GENERIC;
    cred.TargetName = target.data();
    cred.CredentialBlobSize = static_cast<DWORD>(blob.size() * sizeof(wchar_t));
    cred.CredentialBlob = reinterpret_cast<LPBYTE>(blob.data());
    cred.Persist = CRED_PERSIST_LOCAL_MACHINE;
    const bool ok = ::CredWriteW(&cred, 0);
    ::SecureZeroMemory(blob.data(), blob.size() * sizeof(wchar_t));
    return ok;
}
} // namespace SecretStore
#else
namespace SecretStore {
bool available()
{
    return false;
}

QString load(const QString&)
{
    return {};
}

bool save(const QString&, const QString&)
{
    return false;
}
} // namespace SecretStore
#endif
