#pragma once

struct Reading;

// Where readings go: watch's lines, the metrics, the broker, the window's
// history and record. A source hands each reading to every sink it has, in
// the order they were made.
class ReadingSink {
public:
    virtual ~ReadingSink() = default;
    virtual void take(const Reading& reading) = 0;
};
