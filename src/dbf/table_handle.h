// An owning table handle: the table is closed when the handle goes.
#pragma once

#include <memory>
#include <type_traits>

#include <shapefil.h>

struct DbfCloser {
    void operator()(DBFHandle handle) const noexcept { DBFClose(handle); }
};
using DbfPtr = std::unique_ptr<std::remove_pointer_t<DBFHandle>, DbfCloser>;
