// Makes the order that QThread::wait() gives visible to ThreadSanitizer.
//
// Once wait() has returned, everything the ended thread did comes before
// what the waiter does next. Qt keeps that promise inside its own library,
// which is built without the sanitizer: when the thread had already ended
// before wait() was called, the sanitizer sees no order at all, and the
// waiter's next use of the thread's object (deleting it, or making a new
// one in the same memory) looks like a race with the thread's last steps.
// A thread calls NoteThreadEnd as the last thing it does; its waiter calls
// NoteThreadEndSeen once wait() has returned true. Outside a sanitized build
// both do nothing.
#pragma once

#if defined(__SANITIZE_THREAD__)
#define ZORVAN_THREAD_SANITIZER 1
#elif defined(__has_feature)
#if __has_feature(thread_sanitizer)
#define ZORVAN_THREAD_SANITIZER 1
#endif
#endif

#ifdef ZORVAN_THREAD_SANITIZER
extern "C" void __tsan_acquire(void* addr);
extern "C" void __tsan_release(void* addr);
#endif

// `thread` names the ended thread: any address both sides agree on.
inline void NoteThreadEnd([[maybe_unused]] const void* thread) {
#ifdef ZORVAN_THREAD_SANITIZER
  __tsan_release(const_cast<void*>(thread));
#endif
}

inline void NoteThreadEndSeen([[maybe_unused]] const void* thread) {
#ifdef ZORVAN_THREAD_SANITIZER
  __tsan_acquire(const_cast<void*>(thread));
#endif
}

// Made first thing in a thread's run(): notes the end whichever way run()
// returns, after every other object of run() is gone.
class ThreadEndNote {
 public:
  explicit ThreadEndNote(const void* thread) : thread_(thread) {}
  ~ThreadEndNote() { NoteThreadEnd(thread_); }
  ThreadEndNote(const ThreadEndNote&) = delete;
  ThreadEndNote& operator=(const ThreadEndNote&) = delete;

 private:
  const void* thread_;
};
