/*
 * Keeps bare observer pointers, so an observer must be detached before it is destroyed; Notify
 * goes by index because an Attach during Update may reallocate the vector.
 */
#include "CSubject.h"

#include <algorithm>

void CSubject::Attach(CObserver* observer) {
    m_observers.push_back(observer);
}

void CSubject::Detach(CObserver* observer) {
    auto it = std::find(m_observers.begin(), m_observers.end(), observer);
    if (it != m_observers.end())
        m_observers.erase(it);
}

void CSubject::Notify() {
    for (size_t i = 0; i < m_observers.size(); ++i) {
        if (CObserver* observer = m_observers[i])
            observer->Update(this);
    }
}

void CSubject::DetachAll() {
    m_observers.clear();
}
