#pragma once
// Proof of origin for files the installer registers and the launcher starts.
#include <string>

// True only when the file's embedded Authenticode signature and its certificate chain
// verify (revocation checked for the whole chain but the root) and the first signer's
// certificate has exactly the maker's publisher name as its simple display name.
// Throws nothing and reports nothing.
bool verifyPublisherSignature(const std::wstring& path);
