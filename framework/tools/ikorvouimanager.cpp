/*
 * The copy constructor copies members, but assignment leaves the target as it was.
 */
#include "IKorvoUIManager.h"

IKorvoUIManager::IKorvoUIManager() = default;
IKorvoUIManager::IKorvoUIManager(const IKorvoUIManager&) = default;
IKorvoUIManager::~IKorvoUIManager() = default;

IKorvoUIManager& IKorvoUIManager::operator=(const IKorvoUIManager&)
{
    return *this;
}
