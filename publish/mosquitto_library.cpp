/*
 * Loads libmosquitto at run time and fills a table of function pointers from it, so that the
 * program starts without it. The first call of mosquittoLibrary loads the library, resolves each
 * call, looks for two optional OpenSSL calls and initialises the library; later calls return the
 * same table. A missing libmosquitto call is an exception, while a missing OpenSSL call is a null
 * pointer that the user of the table must check.
 */
#include "publish/mosquitto_library.h"

#include <dlfcn.h>

#include <stdexcept>
#include <string>

namespace {

// The soname of Debian's libmosquitto1, and of OpenSSL 3's libraries.
constexpr const char* kMosquitto = "libmosquitto.so.1";
constexpr const char* kSsl = "libssl.so.3";
constexpr const char* kCrypto = "libcrypto.so.3";

// dlerror clears the message it returns, so this must directly follow the dl call that failed, and
// can be asked only once.
std::string loadError()
{
    const char* error = ::dlerror();
    return error != nullptr ? error : "unknown error";
}

// The pointer type is deduced from the table's member, so the cast takes the signature declared in
// mosquitto.h.
template <typename Function> void resolve(void* library, const char* name, Function& function)
{
    function = reinterpret_cast<Function>(::dlsym(library, name));
    if (function == nullptr)
        throw std::runtime_error(std::string("libmosquitto: ") + name + " missing: " + loadError());
}

// An OpenSSL call, from a library that is loaded already (libmosquitto's
// own); null when it is not.
template <typename Function> Function alreadyLoaded(const char* library, const char* name)
{
    // RTLD_NOLOAD gives a handle only for a library already in the process. The handle is not
    // closed, which keeps the library loaded while the pointer is in use.
    void* handle = ::dlopen(library, RTLD_NOW | RTLD_NOLOAD);
    return handle != nullptr ? reinterpret_cast<Function>(::dlsym(handle, name)) : nullptr;
}

MosquittoLibrary load()
{
    // Never closed: its threads and OpenSSL's state live as long as the
    // program.
    void* library = ::dlopen(kMosquitto, RTLD_NOW | RTLD_LOCAL);
    if (library == nullptr)
        throw std::runtime_error(std::string("MQTT: cannot load ") + kMosquitto + ": " + loadError());
    MosquittoLibrary calls{};
    resolve(library, "mosquitto_lib_init", calls.lib_init);
    resolve(library, "mosquitto_strerror", calls.strerror);
    resolve(library, "mosquitto_connack_string", calls.connack_string);
    resolve(library, "mosquitto_new", calls.create);
    resolve(library, "mosquitto_destroy", calls.destroy);
    resolve(library, "mosquitto_username_pw_set", calls.username_pw_set);
    resolve(library, "mosquitto_tls_set", calls.tls_set);
    resolve(library, "mosquitto_ssl_get", calls.ssl_get);
    resolve(library, "mosquitto_will_set", calls.will_set);
    resolve(library, "mosquitto_connect_callback_set", calls.connect_callback_set);
    resolve(library, "mosquitto_publish_callback_set", calls.publish_callback_set);
    resolve(library, "mosquitto_message_callback_set", calls.message_callback_set);
    resolve(library, "mosquitto_log_callback_set", calls.log_callback_set);
    resolve(library, "mosquitto_connect_async", calls.connect_async);
    resolve(library, "mosquitto_reconnect_async", calls.reconnect_async);
    resolve(library, "mosquitto_disconnect", calls.disconnect);
    resolve(library, "mosquitto_loop", calls.loop);
    resolve(library, "mosquitto_socket", calls.socket);
    resolve(library, "mosquitto_want_write", calls.want_write);
    resolve(library, "mosquitto_subscribe", calls.subscribe);
    resolve(library, "mosquitto_publish", calls.publish);
    // Must come after the dlopen above, which is what brings OpenSSL in.
    calls.ssl_get_verify_result = alreadyLoaded<long (*)(const void*)>(kSsl, "SSL_get_verify_result");
    calls.verify_cert_error_string = alreadyLoaded<const char* (*)(long)>(kCrypto, "X509_verify_cert_error_string");
    // libmosquitto wants this before its other calls, so it is done before anyone gets the table.
    const int initialised = calls.lib_init();
    if (initialised != MOSQ_ERR_SUCCESS)
        throw std::runtime_error(std::string("libmosquitto: ") + calls.strerror(initialised));
    return calls;
}

} // namespace

const MosquittoLibrary& mosquittoLibrary()
{
    // Threads that come at the same time wait for the one that loads. If load throws, the static
    // stays unset and the next call tries again.
    static const MosquittoLibrary library = load();
    return library;
}
