#pragma once

#include <QString>

namespace zelvora::server::emulation {

// Why `name` cannot name a storage object, or an empty text when it can. A valid name is 1 to
// 1024 bytes of UTF-8 made of "/"-separated segments, none of them empty, "." or "..", with no
// control characters and no backslashes.
QString objectNameProblem(const QString &name);

// Bucket names: 3 to 222 lower-case letters, digits, dots, dashes and underscores, starting and
// ending with a letter or digit.
bool isValidBucketName(const QString &bucket);

} // namespace zelvora::server::emulation
