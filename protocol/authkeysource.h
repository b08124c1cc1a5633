#pragma once

#include <QCoroTask>
#include <QString>

#include <optional>

namespace zelvora {

/// Where calls get their authorization value from ("Bearer <key>", or nothing).
class AuthKeySource {
public:
    virtual ~AuthKeySource() = default;
    virtual QCoro::Task<std::optional<QString>> authHeaderValue() = 0;
};

} // namespace zelvora
