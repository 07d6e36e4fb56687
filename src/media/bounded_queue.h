// A bounded blocking queue between two pipeline stages.
//
// Producers block while it is full, consumers while it is empty. close()
// marks the end of the stream (consumers drain what is left, then see the
// end); abort() wakes everybody at once and makes every call fail, which is
// how a stopped run unblocks its threads.
#pragma once

#include <condition_variable>
#include <cstddef>
#include <deque>
#include <mutex>

namespace vantrel::media {

template <class T>
class BoundedQueue {
public:
    explicit BoundedQueue(std::size_t capacity) : capacity_(capacity) {}

    // False when the queue was aborted (the item is dropped).
    bool push(T item)
    {
        std::unique_lock<std::mutex> lock(lock_);
        notFull_.wait(lock, [&] { return aborted_ || items_.size() < capacity_; });
        if (aborted_)
            return false;
        items_.push_back(std::move(item));
        notEmpty_.notify_one();
        return true;
    }

    // False at the end of the stream or when aborted.
    bool pop(T& item)
    {
        std::unique_lock<std::mutex> lock(lock_);
        notEmpty_.wait(lock, [&] { return aborted_ || closed_ || !items_.empty(); });
        if (aborted_ || items_.empty())
            return false;
        item = std::move(items_.front());
        items_.pop_front();
        notFull_.notify_one();
        return true;
    }

    // Changes the bound; for a queue not yet in use.
    void setCapacity(std::size_t capacity)
    {
        std::lock_guard<std::mutex> lock(lock_);
        capacity_ = capacity;
    }

    void close()
    {
        std::lock_guard<std::mutex> lock(lock_);
        closed_ = true;
        notEmpty_.notify_all();
    }

    void abort()
    {
        std::lock_guard<std::mutex> lock(lock_);
        aborted_ = true;
        notEmpty_.notify_all();
        notFull_.notify_all();
    }

private:
    std::mutex lock_;   // guards everything below
    std::condition_variable notFull_, notEmpty_;
    std::deque<T> items_;
    std::size_t capacity_;
    bool closed_ = false;
    bool aborted_ = false;
};

} // namespace vantrel::media
