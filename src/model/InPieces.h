#pragma once

#include <QByteArrayView>

#include <functional>

namespace dravo {

// Runs `side` on another pool thread while `main` runs on this one, and
// returns when both are done. When no pool thread has taken `side` by the
// time `main` is done, it runs here: the call never waits for a job that
// has not started, so a busy pool cannot hold it up.
void alongside(std::function<void()> side, const std::function<void()>& main);

// task(0) … task(count - 1), spread over pool threads as alongside() does.
void inParallel(int count, const std::function<void(int)>& task);

// Whether the bytes are UTF-8 (no overlong forms, no encoded surrogates,
// nothing past U+10FFFF), checked a buffer at a time: bytes of a megabyte
// or more in pieces on several threads at once.
bool isUtf8InPieces(QByteArrayView bytes);

}  // namespace dravo
