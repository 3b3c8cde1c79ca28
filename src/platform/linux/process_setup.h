#pragma once
// Parts of the process-wide set-up (PrepareProcess) that live beside the facility
// they concern.

namespace platform::linux_impl {

// Makes the process's first GLib thread pool at below-normal priority (threads.cpp).
void PrepareSharedThreadPool();

}  // namespace platform::linux_impl
