// The error that a database connection raises when it cannot do what it was asked.
#pragma once

#include <stdexcept>

namespace kvdb {

class DbError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

}  // namespace kvdb
