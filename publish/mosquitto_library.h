#pragma once

#include <mosquitto.h>

// libmosquitto, loaded when MQTT is first used rather than at every start:
// with the OpenSSL libraries it brings, loading it cost each start of
// thermo-rtu-cli 3.8 ms, most of the start, though most runs publish
// nothing. Each member is the libmosquitto call of the same name
// (`connect_async` is mosquitto_connect_async).
struct MosquittoLibrary {
    decltype(&::mosquitto_lib_init) lib_init;
    decltype(&::mosquitto_strerror) strerror;
    decltype(&::mosquitto_connack_string) connack_string;
    decltype(&::mosquitto_new) create;
    decltype(&::mosquitto_destroy) destroy;
    decltype(&::mosquitto_username_pw_set) username_pw_set;
    decltype(&::mosquitto_tls_set) tls_set;
    decltype(&::mosquitto_ssl_get) ssl_get;
    decltype(&::mosquitto_will_set) will_set;
    decltype(&::mosquitto_connect_callback_set) connect_callback_set;
    decltype(&::mosquitto_publish_callback_set) publish_callback_set;
    decltype(&::mosquitto_message_callback_set) message_callback_set;
    decltype(&::mosquitto_log_callback_set) log_callback_set;
    decltype(&::mosquitto_connect_async) connect_async;
    decltype(&::mosquitto_reconnect_async) reconnect_async;
    decltype(&::mosquitto_disconnect) disconnect;
    decltype(&::mosquitto_loop) loop;
    decltype(&::mosquitto_socket) socket;
    decltype(&::mosquitto_want_write) want_write;
    decltype(&::mosquitto_subscribe) subscribe;
    decltype(&::mosquitto_publish) publish;
    // OpenSSL's SSL_get_verify_result and X509_verify_cert_error_string, from
    // the libraries libmosquitto brings for TLS: why a handshake refused the
    // broker's certificate. Null when libmosquitto brings no OpenSSL.
    long (*ssl_get_verify_result)(const void* ssl);
    const char* (*verify_cert_error_string)(long result);
};

// The library, loaded and initialised at the first call; throws
// std::runtime_error saying what could not be loaded.
const MosquittoLibrary& mosquittoLibrary();
