// SPDX-License-Identifier: MIT
// Run-time binding of the TLS and crypto libraries, with wrappers that answer safe defaults.
#pragma once

#include <cstdint>
#include <ctime>
#include <mutex>
#include <string>

#include "platform/sockapi.h"  // TLibraryHandle

namespace hopcheck {

// The library's objects, seen only through pointers.
struct TTlsContext;      // SSL_CTX
struct TTlsSession;      // SSL
struct TTlsMethod;       // SSL_METHOD
struct TTlsVerifyParam;  // X509_VERIFY_PARAM
struct TTlsCipher;       // SSL_CIPHER
struct TTlsCertificate;  // X509
struct TTlsName;         // X509_NAME
struct TTlsTime;         // ASN1_TIME
struct TTlsBio;          // BIO
struct TTlsBioMethod;    // BIO_METHOD
struct TTlsSessionData;  // SSL_SESSION

// The pass-phrase procedure: fills Buffer (Size bytes) and answers the pass phrase's length.
using TTlsPassPhraseProc = int (*)(char* Buffer, int Size, int RwFlag, void* UserData);
// The certificate check procedure of SSL_CTX_set_verify (never set here: always null).
using TTlsVerifyProc = int (*)(int Ok, void* StoreContext);

// Numbers of the library that the TLS session compares against: error classes, verify
// modes, the file type, control commands, initialiser flags and a verify result.
constexpr int TLS_ERR_NONE = 0;
constexpr int TLS_ERR_SSL = 1;
constexpr int TLS_ERR_WANT_READ = 2;
constexpr int TLS_ERR_WANT_WRITE = 3;
constexpr int TLS_ERR_SYSCALL = 5;
constexpr int TLS_ERR_ZERO_RETURN = 6;
constexpr int TLS_VERIFY_NONE = 0;
constexpr int TLS_VERIFY_PEER = 1;
constexpr int TLS_FILETYPE_PEM = 1;
constexpr int TLS_CTRL_SET_HOST_NAME = 55;  // SSL_ctrl command behind the SNI setter
constexpr long TLS_HOST_NAME_TYPE = 0;      // the SNI name type "host name"
constexpr uint64_t TLS_INIT_LOAD_CRYPTO_STRINGS = 0x00000002u;
constexpr uint64_t TLS_INIT_LOAD_SSL_STRINGS = 0x00200000u;
constexpr long TLS_VERIFY_RESULT_UNAVAILABLE = 50;  // X509_V_ERR_APPLICATION_VERIFICATION
constexpr int TLS_VERSION_TEXT = 0;  // OpenSSL_version's "OpenSSL 3.x.y date" text
// X509_NAME_print_ex flags: RFC 2253/4514 text (XN_FLAG_RFC2253) with UTF-8 left unescaped.
constexpr unsigned long TLS_NAME_RFC4514 = 0x1110317ul & ~0x4ul;

// Library sides of the table: which of the two libraries exports an entry.
constexpr int TLS_LIB_SSL = 1;
constexpr int TLS_LIB_CRYPTO = 2;

// The entries in resolving order: field, exported name, library, result, arguments.
// Entries without a wrapper are only resolved (kept so that the table holds the whole
// classic list in its order); their type is a plain void().
// 1-33 come from the TLS library, 34-58 from the crypto library; 59-63 are the extras the
// server check needs, 64-65 the texts of a refusal's reason, 66-68 those that describe the
// peer's certificate, 69 the library's version text, 70 the release of a thread's state,
// 71-72 the application protocol negotiation (ALPN) of the client hello, 73-76 the
// resumption of an earlier session. Where the current library generation
// renamed a function, the exported name is the current one (the library's own initialiser
// stands in for the two classic initialisers, and is called with the flags each of them
// stood for).
#define HOPCHECK_TLS_ENTRIES(X)                                                                      \
    X(SSL_get_error, "SSL_get_error", TLS_LIB_SSL, int, (const TTlsSession*, int))                   \
    X(SSL_library_init, "OPENSSL_init_ssl", TLS_LIB_SSL, int, (uint64_t, const void*))               \
    X(SSL_load_error_strings, "OPENSSL_init_ssl", TLS_LIB_SSL, int, (uint64_t, const void*))         \
    X(SSL_CTX_set_cipher_list, "SSL_CTX_set_cipher_list", TLS_LIB_SSL, int, (TTlsContext*, const char*)) \
    X(SSL_CTX_new, "SSL_CTX_new", TLS_LIB_SSL, TTlsContext*, (const TTlsMethod*))                    \
    X(SSL_CTX_free, "SSL_CTX_free", TLS_LIB_SSL, void, (TTlsContext*))                               \
    X(SSL_set_fd, "SSL_set_fd", TLS_LIB_SSL, int, (TTlsSession*, int))                               \
    X(SSLv2_method, "SSLv2_method", TLS_LIB_SSL, const TTlsMethod*, ())                              \
    X(SSLv3_method, "SSLv3_method", TLS_LIB_SSL, const TTlsMethod*, ())                              \
    X(TLSv1_method, "TLSv1_method", TLS_LIB_SSL, const TTlsMethod*, ())                              \
    X(SSLv23_method, "TLS_client_method", TLS_LIB_SSL, const TTlsMethod*, ())                        \
    X(SSL_CTX_use_PrivateKey_file, "SSL_CTX_use_PrivateKey_file", TLS_LIB_SSL, int, (TTlsContext*, const char*, int)) \
    X(SSL_CTX_use_certificate_chain_file, "SSL_CTX_use_certificate_chain_file", TLS_LIB_SSL, int, (TTlsContext*, const char*)) \
    X(SSL_CTX_check_private_key, "SSL_CTX_check_private_key", TLS_LIB_SSL, void, ())                 \
    X(SSL_CTX_set_default_passwd_cb, "SSL_CTX_set_default_passwd_cb", TLS_LIB_SSL, void, (TTlsContext*, TTlsPassPhraseProc)) \
    X(SSL_CTX_set_default_passwd_cb_userdata, "SSL_CTX_set_default_passwd_cb_userdata", TLS_LIB_SSL, void, (TTlsContext*, void*)) \
    X(SSL_CTX_load_verify_locations, "SSL_CTX_load_verify_locations", TLS_LIB_SSL, int, (TTlsContext*, const char*, const char*)) \
    X(SSL_new, "SSL_new", TLS_LIB_SSL, TTlsSession*, (TTlsContext*))                                 \
    X(SSL_free, "SSL_free", TLS_LIB_SSL, void, (TTlsSession*))                                       \
    X(SSL_accept, "SSL_accept", TLS_LIB_SSL, void, ())                                               \
    X(SSL_connect, "SSL_connect", TLS_LIB_SSL, int, (TTlsSession*))                                  \
    X(SSL_shutdown, "SSL_shutdown", TLS_LIB_SSL, int, (TTlsSession*))                                \
    X(SSL_read, "SSL_read", TLS_LIB_SSL, int, (TTlsSession*, void*, int))                            \
    X(SSL_peek, "SSL_peek", TLS_LIB_SSL, void, ())                                                   \
    X(SSL_write, "SSL_write", TLS_LIB_SSL, int, (TTlsSession*, const void*, int))                    \
    X(SSL_pending, "SSL_pending", TLS_LIB_SSL, int, (const TTlsSession*))                            \
    X(SSL_get_peer_certificate, "SSL_get1_peer_certificate", TLS_LIB_SSL, TTlsCertificate*, (const TTlsSession*))                  \
    X(SSL_get_version, "SSL_get_version", TLS_LIB_SSL, const char*, (const TTlsSession*))                                     \
    X(SSL_CTX_set_verify, "SSL_CTX_set_verify", TLS_LIB_SSL, void, (TTlsContext*, int, TTlsVerifyProc)) \
    X(SSL_get_current_cipher, "SSL_get_current_cipher", TLS_LIB_SSL, const TTlsCipher*, (const TTlsSession*))                       \
    X(SSL_CIPHER_get_name, "SSL_CIPHER_get_name", TLS_LIB_SSL, const char*, (const TTlsCipher*))                             \
    X(SSL_CIPHER_get_bits, "SSL_CIPHER_get_bits", TLS_LIB_SSL, void, ())                             \
    X(SSL_get_verify_result, "SSL_get_verify_result", TLS_LIB_SSL, long, (const TTlsSession*))       \
    X(X509_free, "X509_free", TLS_LIB_CRYPTO, void, (TTlsCertificate*))                                              \
    X(X509_NAME_oneline, "X509_NAME_oneline", TLS_LIB_CRYPTO, void, ())                              \
    X(X509_get_subject_name, "X509_get_subject_name", TLS_LIB_CRYPTO, TTlsName*, (const TTlsCertificate*))                      \
    X(X509_get_issuer_name, "X509_get_issuer_name", TLS_LIB_CRYPTO, TTlsName*, (const TTlsCertificate*))                        \
    X(X509_NAME_hash, "X509_NAME_hash", TLS_LIB_CRYPTO, void, ())                                    \
    X(X509_digest, "X509_digest", TLS_LIB_CRYPTO, void, ())                                          \
    X(EVP_md5, "EVP_md5", TLS_LIB_CRYPTO, void, ())                                                  \
    X(ERR_error_string, "ERR_error_string", TLS_LIB_CRYPTO, char*, (unsigned long, char*))           \
    X(ERR_get_error, "ERR_get_error", TLS_LIB_CRYPTO, unsigned long, ())                             \
    X(ERR_clear_error, "ERR_clear_error", TLS_LIB_CRYPTO, void, ())                                  \
    X(ERR_free_strings, "ERR_free_strings", TLS_LIB_CRYPTO, void, ())                                \
    X(ERR_remove_state, "ERR_remove_state", TLS_LIB_CRYPTO, void, (unsigned long))                   \
    X(EVP_cleanup, "EVP_cleanup", TLS_LIB_CRYPTO, void, ())                                          \
    X(CRYPTO_cleanup_all_ex_data, "CRYPTO_cleanup_all_ex_data", TLS_LIB_CRYPTO, void, ())            \
    X(RAND_screen, "RAND_screen", TLS_LIB_CRYPTO, void, ())                                          \
    X(BIO_new, "BIO_new", TLS_LIB_CRYPTO, TTlsBio*, (const TTlsBioMethod*))                                                  \
    X(BIO_free_all, "BIO_free_all", TLS_LIB_CRYPTO, void, (TTlsBio*))                                        \
    X(BIO_s_mem, "BIO_s_mem", TLS_LIB_CRYPTO, const TTlsBioMethod*, ())                                              \
    X(BIO_ctrl_pending, "BIO_ctrl_pending", TLS_LIB_CRYPTO, void, ())                                \
    X(BIO_read, "BIO_read", TLS_LIB_CRYPTO, int, (TTlsBio*, void*, int))                                                \
    X(BIO_write, "BIO_write", TLS_LIB_CRYPTO, void, ())                                              \
    X(X509_print, "X509_print", TLS_LIB_CRYPTO, void, ())                                            \
    X(DES_set_odd_parity, "DES_set_odd_parity", TLS_LIB_CRYPTO, void, ())                            \
    X(DES_set_key_checked, "DES_set_key_checked", TLS_LIB_CRYPTO, void, ())                          \
    X(DES_ecb_encrypt, "DES_ecb_encrypt", TLS_LIB_CRYPTO, void, ())                                  \
    X(SSL_CTX_set_default_verify_paths, "SSL_CTX_set_default_verify_paths", TLS_LIB_SSL, int, (TTlsContext*)) \
    X(SSL_ctrl, "SSL_ctrl", TLS_LIB_SSL, long, (TTlsSession*, int, long, void*))                     \
    X(SSL_set1_host, "SSL_set1_host", TLS_LIB_SSL, int, (TTlsSession*, const char*))                 \
    X(SSL_get0_param, "SSL_get0_param", TLS_LIB_SSL, TTlsVerifyParam*, (TTlsSession*))               \
    X(X509_VERIFY_PARAM_set1_ip_asc, "X509_VERIFY_PARAM_set1_ip_asc", TLS_LIB_CRYPTO, int, (TTlsVerifyParam*, const char*)) \
    X(X509_verify_cert_error_string, "X509_verify_cert_error_string", TLS_LIB_CRYPTO, const char*, (long))  \
    X(ERR_reason_error_string, "ERR_reason_error_string", TLS_LIB_CRYPTO, const char*, (unsigned long))  \
    X(X509_NAME_print_ex, "X509_NAME_print_ex", TLS_LIB_CRYPTO, int, (TTlsBio*, const TTlsName*, int, unsigned long)) \
    X(X509_get0_notAfter, "X509_get0_notAfter", TLS_LIB_CRYPTO, const TTlsTime*, (const TTlsCertificate*))       \
    X(ASN1_TIME_to_tm, "ASN1_TIME_to_tm", TLS_LIB_CRYPTO, int, (const TTlsTime*, struct tm*)) \
    X(OpenSSL_version, "OpenSSL_version", TLS_LIB_CRYPTO, const char*, (int))                        \
    X(OPENSSL_thread_stop, "OPENSSL_thread_stop", TLS_LIB_CRYPTO, void, ())                          \
    X(SSL_set_alpn_protos, "SSL_set_alpn_protos", TLS_LIB_SSL, int, (TTlsSession*, const unsigned char*, unsigned int)) \
    X(SSL_get0_alpn_selected, "SSL_get0_alpn_selected", TLS_LIB_SSL, void, (const TTlsSession*, const unsigned char**, unsigned int*)) \
    X(SSL_get1_session, "SSL_get1_session", TLS_LIB_SSL, TTlsSessionData*, (TTlsSession*))             \
    X(SSL_set_session, "SSL_set_session", TLS_LIB_SSL, int, (TTlsSession*, TTlsSessionData*))         \
    X(SSL_SESSION_free, "SSL_SESSION_free", TLS_LIB_SSL, void, (TTlsSessionData*))                    \
    X(SSL_session_reused, "SSL_session_reused", TLS_LIB_SSL, int, (const TTlsSession*))

// One function pointer per entry, named by its field; nullptr while unresolved.
struct TTlsEntries {
#define HOPCHECK_DECLARE_TLS_ENTRY(field, name, lib, result, args) result(*field) args = nullptr;
    HOPCHECK_TLS_ENTRIES(HOPCHECK_DECLARE_TLS_ENTRY)
#undef HOPCHECK_DECLARE_TLS_ENTRY
};

// The resolved entries; all unset while the libraries are not loaded.
extern TTlsEntries TlsEntries;
// The exported names in resolving order, and the library each comes from.
extern const char* const TlsEntryNames[];
extern const int TlsEntryLibraries[];
constexpr int TlsEntryCount = 76;
constexpr int TlsClassicEntryCount = 58;  // the first 58; the rest serve the server check

// Module state. The three file names are tried as: TLS name, crypto name, then the
// alternative TLS name when the first did not load.
extern std::string TlsLibraryName;     // "libssl.so.3"
extern std::string TlsLibraryAltName;  // "libssl.so"
extern std::string CryptoLibraryName;  // "libcrypto.so.3"
// The loaded libraries; nullptr when not loaded.
extern TLibraryHandle TlsLibraryHandle;
extern TLibraryHandle CryptoLibraryHandle;
// The process-wide recursive lock of the binding.
std::recursive_mutex& TlsLibraryLock();

// True when both libraries are loaded (now or earlier); a failed try leaves nothing loaded
// and is tried again at the next call.
bool LoadTlsLibrary();
// Cleans up and releases both libraries and clears every entry; always true.
bool UnloadTlsLibrary();
// True while both libraries are loaded and their entries resolved.
bool TlsLibraryLoaded();

// Wrappers: each loads the libraries first and answers the default named beside it when
// they cannot be loaded or the function is missing; a wrapper without a result then does
// nothing.
// The error class (TLS_ERR_...) of a session call that answered Result.
int SslGetError(const TTlsSession* Session, int Result);                         // 1
// Sets the context's cipher list; 1 when the library accepted it.
int SslCtxSetCipherList(TTlsContext* Context, const char* Ciphers);              // 0
// A new context for Method; the caller frees it with SslCtxFree.
TTlsContext* SslCtxNew(const TTlsMethod* Method);                                // none
// Frees a context.
void SslCtxFree(TTlsContext* Context);
// Ties the session to a socket handle; 1 on success.
int SslSetFd(TTlsSession* Session, int Handle);                                  // 0
// The methods of TSSLType: three fixed old versions (none when the library dropped them)
// and the general client method that negotiates the best version both sides offer.
const TTlsMethod* SslV2Method();                                                 // none
const TTlsMethod* SslV3Method();                                                 // none
const TTlsMethod* TlsV1Method();                                                 // none
const TTlsMethod* SslV23Method();                                                // none
// Loads the private key from File (Type: TLS_FILETYPE_PEM); 1 on success.
int SslCtxUsePrivateKeyFile(TTlsContext* Context, const char* File, int Type);   // 0
// Loads the client's certificate chain from a PEM File; 1 on success.
int SslCtxUseCertificateChainFile(TTlsContext* Context, const char* File);       // 0
// The procedure the library calls for a key's pass phrase.
void SslCtxSetDefaultPasswdCb(TTlsContext* Context, TTlsPassPhraseProc Proc);
// The UserData handed to that procedure.
void SslCtxSetDefaultPasswdCbUserdata(TTlsContext* Context, void* UserData);
// CaFile and CaPath are passed on as given (nullptr = none).
int SslCtxLoadVerifyLocations(TTlsContext* Context, const char* CaFile, const char* CaPath);  // 0
// A new session on Context; the caller frees it with SslFree.
TTlsSession* SslNew(TTlsContext* Context);                                       // none
// Frees a session.
void SslFree(TTlsSession* Session);
// The client handshake; 1 on success, else SslGetError tells the class.
int SslConnect(TTlsSession* Session);                                            // -1
// Sends the close notification; 0 or 1 when sent.
int SslShutdown(TTlsSession* Session);                                           // -1
// Decrypted bytes read, at most Length; <= 0 with the class in SslGetError.
int SslRead(TTlsSession* Session, void* Buffer, int Length);                     // -1
// Bytes written, all of Length on success; <= 0 with the class in SslGetError.
int SslWrite(TTlsSession* Session, const void* Buffer, int Length);              // -1
// Decrypted bytes the session holds, ready without a socket read.
int SslPending(const TTlsSession* Session);                                      // 0
// TLS_VERIFY_PEER or TLS_VERIFY_NONE for the context's sessions.
void SslCtxSetVerify(TTlsContext* Context, int Mode, TTlsVerifyProc Proc);
// The certificate check's result, 0 for verified.
long SslGetVerifyResult(const TTlsSession* Session);                             // 50
// The library's text for Code, written into Buffer (at least 256 bytes); "" by default.
std::string ErrErrorString(unsigned long Code, char* Buffer);
// Takes the earliest error off this thread's queue; 0 when it is empty.
unsigned long ErrGetError();                                                     // 1
// Empties this thread's error queue.
void ErrClearError();
// Frees the error state of a thread (0: this one); a no-op where the library no longer
// exports it.
void ErrRemoveState(unsigned long ThreadId);
// Library-wide clean-ups run by UnloadTlsLibrary; no-ops where the library no longer
// exports them.
void EvpCleanup();
void CryptoCleanupAllExData();
// The extras of the server check; each fails safe (0 / none) when missing.
// Trusts the system's certificate store; 1 on success.
int SslCtxSetDefaultVerifyPaths(TTlsContext* Context);                           // 0
// The session's general control call.
long SslCtrl(TTlsSession* Session, int Command, long Larg, void* Parg);          // 0
// SNI: the host name sent in the client hello (SSL_ctrl command 55); 0 on failure.
long SslSetTlsextHostName(TTlsSession* Session, const char* Name);               // 0
// The host name the server's certificate must match; 1 on success.
int SslSet1Host(TTlsSession* Session, const char* Name);                         // 0
// The session's verification parameters, owned by the session.
TTlsVerifyParam* SslGet0Param(TTlsSession* Session);                             // none
// The IP address (text) the server's certificate must match; 1 on success.
int X509VerifyParamSet1IpAsc(TTlsVerifyParam* Param, const char* Address);       // 0
// The library's text for a certificate check result ("certificate has expired"); "" by default.
std::string X509VerifyCertErrorString(long Result);
// The reason part of the library's text for a queued error Code; "" by default or unknown.
std::string ErrReasonErrorString(unsigned long Code);
// What describes a session and its peer; each answers "" (or none) when missing.
std::string SslGetVersion(const TTlsSession* Session);                           // ""
std::string SslCurrentCipherName(const TTlsSession* Session);                    // ""
// The peer's certificate, owned by the caller (X509CertificateFree); none without one.
TTlsCertificate* SslGetPeerCertificate(const TTlsSession* Session);              // none
void X509CertificateFree(TTlsCertificate* Certificate);
// Subject and issuer as RFC 4514 text; "" when the name cannot be printed.
std::string X509SubjectText(const TTlsCertificate* Certificate);                 // ""
std::string X509IssuerText(const TTlsCertificate* Certificate);                  // ""
// The end of the validity period as ISO 8601 UTC (2026-12-24T07:35:00Z); "" when unknown.
std::string X509NotAfterText(const TTlsCertificate* Certificate);                // ""
// The loaded library's version text (OpenSSL_version(TLS_VERSION_TEXT)); "" by default.
std::string OpenSslVersion();
// Releases what the library keeps for the calling thread (its error queue). A thread that
// may have used TLS calls it last, before anyone can see it has ended: the library's own
// release at thread exit can come after the process's clean-up has started. Nothing when
// the library is not loaded.
void TlsThreadStop();
// ALPN: offers Protocols (the wire form: each name after its length byte) in the session's
// client hello; 0 on success, as the library answers (1 by default: nothing offered).
int SslSetAlpnProtos(TTlsSession* Session, const std::string& Protocols);           // 1
// The protocol the server chose from the offer ("h2"); "" when it chose none, nothing was
// offered, or the entry is missing.
std::string SslAlpnSelected(const TTlsSession* Session);                            // ""
// The session's resumable state, with a reference the caller releases with SslSessionFree.
TTlsSessionData* SslGet1Session(TTlsSession* Session);                              // none
// Offers Data (its own reference taken) for resumption in Session's next handshake; 1 on success.
int SslSetSession(TTlsSession* Session, TTlsSessionData* Data);                     // 0
// Releases a reference to a session's state.
void SslSessionFree(TTlsSessionData* Data);
// 1 when Session's handshake resumed an earlier session.
int SslSessionReused(const TTlsSession* Session);                                   // 0

}  // namespace hopcheck
