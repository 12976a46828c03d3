// A minimal subject and observer pair, and an empty marker class.
#pragma once

#include <vector>

class CSubject;

class CObserver {
public:
    virtual ~CObserver() {}
    virtual void Update(CSubject* subject) = 0;
};

// Observers in attach order, not owned; duplicates and nulls are kept.
class CSubject {
public:
    virtual ~CSubject() {}
    virtual void Attach(CObserver* observer);
    // Removes the first entry equal to the observer.
    virtual void Detach(CObserver* observer);
    // Calls Update(this) on every non-null entry, first to last. The list is
    // walked in place and its end read again after each call, so observers
    // attached during the walk are reached too.
    virtual void Notify();
    void DetachAll();
    int Count() const { return static_cast<int>(m_observers.size()); }

private:
    std::vector<CObserver*> m_observers;
};

// Updates one observer for a subject; nothing when either is null.
struct CObserverUpdater {
    explicit CObserverUpdater(CSubject* subject) : m_pSubject(subject) {}
    void operator()(CObserver* observer) const {
        if (m_pSubject && observer)
            observer->Update(m_pSubject);
    }
    CSubject* m_pSubject;
};

class CUncopyable {
public:
    CUncopyable() {}
    ~CUncopyable() {}
};
