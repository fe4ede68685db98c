#pragma once

#include <QByteArray>
#include <QNetworkProxy>
#include <QUrl>

#include <curl/curl.h>

#include <exception>
#include <optional>

namespace zolvi {

// What is known of a transfer that libcurl ended with an error.
struct CurlFailure {
    CURLcode result = CURLE_OK;
    QByteArray detail; // libcurl's error buffer
    long osError = 0;  // CURLINFO_OS_ERRNO
    bool bodyStarted = false; // the head was in, so the failure comes after the bytes that came
    std::optional<QNetworkProxy> proxy;
    QUrl url;
};

// The failure HttpStream throws for it, in the texts the transport has always used
// (http_errors.h); libcurl's own words only where nothing of ours fits, without the URL.
std::exception_ptr failureFor(const CurlFailure &failure);

} // namespace zolvi
