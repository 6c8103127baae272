/*
 * Stores the index before changed() goes out, so slots read the new value.
 */
#include "providers/NavigationProvider.h"

NavigationProvider::NavigationProvider(QObject* parent) : QObject(parent) {}

void NavigationProvider::setIndex(int index)
{
    if (index == _currentIndex)
        return;
    _currentIndex = index;
    emit changed();
}
