#pragma once

#include <functional>
#include <memory>
#include <vector>

class QThread;

// Up to count threads, each running body once; those that could be started. The caller waits
// for each before it lets them go.
std::vector<std::unique_ptr<QThread>> startThreads(int count, const std::function<void()>& body);
