#pragma once
// gzip for response bodies that test servers send with Content-Encoding gzip.

#include <string>
#include <string_view>

namespace vantrix::test_support {

// `data` as one gzip member (RFC 1952).
std::string GzipCompress(std::string_view data);

}  // namespace vantrix::test_support
