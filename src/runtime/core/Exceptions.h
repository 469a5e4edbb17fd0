#pragma once
// The runtime's failures. Every misuse the runtime detects raises one of these, with the exact
// message text as `what()`. The kinds mirror the platform errors that game code already expects:
// invalid operation, not supported, not implemented, argument, argument out of range, key not found,
// duplicate key, invalid cast.

#include <map>
#include <stdexcept>
#include <string>
#include <type_traits>

namespace ET {

class Exception : public std::runtime_error {
public:
    explicit Exception(const std::string& message) : std::runtime_error(message) {}

    // Extra facts attached by whoever caught and rethrew the exception; "StackTrace" is read by the log.
    std::map<std::string, std::string> Data;
};

class InvalidOperationException : public Exception {
public:
    using Exception::Exception;
};

class NotSupportedException : public Exception {
public:
    using Exception::Exception;
};

class NotImplementedException : public Exception {
public:
    using Exception::Exception;
};

class ArgumentException : public Exception {
public:
    using Exception::Exception;
};

class ArgumentOutOfRangeException : public ArgumentException {
public:
    using ArgumentException::ArgumentException;
};

// A key that a map must already hold is missing.
class KeyNotFoundException : public Exception {
public:
    using Exception::Exception;
    template <class K>
    static KeyNotFoundException ForKey(const K& key);
};

// A key that a map must not hold yet is present.
class DuplicateKeyException : public ArgumentException {
public:
    using ArgumentException::ArgumentException;
    template <class K>
    static DuplicateKeyException ForKey(const K& key);
};

class InvalidCastException : public Exception {
public:
    using Exception::Exception;
    static InvalidCastException Between(const std::string& from, const std::string& to) {
        return InvalidCastException("Unable to cast object of type '" + from + "' to type '" + to + "'.");
    }
};

namespace detail {
std::string KeyText(const std::string& key);
std::string KeyText(long long key);
inline std::string KeyText(const char* key) {
    return KeyText(std::string(key));
}
template <class K>
std::string KeyText(const K& key) {
    if constexpr (std::is_integral_v<K> || std::is_enum_v<K>) {
        return KeyText(static_cast<long long>(key));
    } else {
        return KeyText(std::string(key));
    }
}
}  // namespace detail

template <class K>
KeyNotFoundException KeyNotFoundException::ForKey(const K& key) {
    return KeyNotFoundException("The given key '" + detail::KeyText(key) +
                                "' was not present in the dictionary.");
}

template <class K>
DuplicateKeyException DuplicateKeyException::ForKey(const K& key) {
    return DuplicateKeyException("An item with the same key has already been added. Key: " +
                                 detail::KeyText(key));
}

}  // namespace ET
