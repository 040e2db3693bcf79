#include "Corvane/model/DebugLog.h"

#include <QDebug>
#include <QtGlobal>
#include <cxxabi.h>
#include <memory>
#include <string>
#include <system_error>
#include <typeinfo>

namespace corvane {

namespace {

std::string demangled(const std::type_info* type) {
    if (type == nullptr) {
        return "unknown exception";
    }
    int status = 0;
    const std::unique_ptr<char, void (*)(void*)> name(
        abi::__cxa_demangle(type->name(), nullptr, nullptr, &status), std::free);
    return status == 0 && name ? std::string(name.get()) : std::string(type->name());
}

std::string causeOf(const std::exception_ptr& error) {
    try {
        std::rethrow_exception(error);
    } catch (const std::system_error& failure) {
        return demangled(&typeid(failure)) + " (" + failure.code().category().name() + " " +
               std::to_string(failure.code().value()) + "): " + failure.what();
    } catch (const std::exception& failure) {
        return demangled(&typeid(failure)) + ": " + failure.what();
    } catch (...) {
        return demangled(abi::__cxa_current_exception_type());
    }
}

} // namespace

bool debugLogEnabled() {
    const QByteArray value = qgetenv(debugLogVariable);
    return !value.isEmpty() && value != "0";
}

void logFailureCause(std::string_view context, const std::exception_ptr& error) {
    if (!error || !debugLogEnabled()) {
        return;
    }
    qDebug().noquote() << QString::fromUtf8(context.data(), static_cast<qsizetype>(context.size()))
                       << "failed:" << QString::fromStdString(causeOf(error));
}

} // namespace corvane
