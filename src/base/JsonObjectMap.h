#pragma once

#include <tsl/ordered_map.h>

#include <algorithm>
#include <compare>
#include <cstddef>
#include <functional>
#include <iterator>
#include <string_view>
#include <type_traits>
#include <utility>
#include <vector>

// The member table of every JSON object: keys keep the order in which they were inserted
// (as the backend's answers and our own files must), and a key is found by hashing, so that
// reading an object of n members costs n steps, not n².
//
// The hash map keeps its members in a vector of pairs with a mutable key; unlike a vector of
// pair<const key, value>, such a pair moves without throwing, so the vector grows by moving
// its members instead of copying whole subtrees.
//
// The JSON library reaches members through `it->second` on a mutable iterator; the hash map
// hands out its pairs as const only to keep keys from being changed behind its index. This
// adapter gives the library the mutable view it needs; the library never writes a key
// through it.
template <class Key, class T, class IgnoredCompare = void, class IgnoredAllocator = void>
class JsonObjectMap
{
    struct KeyHash
    {
        using is_transparent = void;
        std::size_t operator()(std::string_view key) const noexcept { return std::hash<std::string_view>{}(key); }
    };
    using Pair = std::pair<Key, T>;
    using Storage = tsl::ordered_map<Key, T, KeyHash, std::equal_to<>, std::allocator<Pair>, std::vector<Pair>>;

public:
    using key_type = Key;
    using mapped_type = T;
    using value_type = Pair;
    using size_type = std::size_t;
    using difference_type = std::ptrdiff_t;
    // The JSON library picks its key comparison from here; a transparent one lets it look up
    // string_view keys without building a string.
    using key_compare = std::equal_to<>;

    template <bool Const>
    class Iterator
    {
        using Base = std::conditional_t<Const, typename Storage::const_iterator, typename Storage::iterator>;
        friend class JsonObjectMap;
        friend class Iterator<!Const>;

    public:
        using iterator_category = std::bidirectional_iterator_tag;
        using value_type = Pair;
        using difference_type = std::ptrdiff_t;
        using reference = std::conditional_t<Const, const Pair&, Pair&>;
        using pointer = std::conditional_t<Const, const Pair*, Pair*>;

        Iterator() = default;
        Iterator(Base base) : _base(base) {}
        template <bool C = Const, std::enable_if_t<C, int> = 0>
        Iterator(const Iterator<false>& other) : _base(other._base)
        {
        }

        // The pair lives in the map's vector as a non-const object, so writing its value is sound.
        reference operator*() const { return const_cast<reference>(*_base); }
        pointer operator->() const { return &**this; }
        Iterator& operator++()
        {
            ++_base;
            return *this;
        }
        Iterator operator++(int)
        {
            Iterator before = *this;
            ++_base;
            return before;
        }
        Iterator& operator--()
        {
            --_base;
            return *this;
        }
        Iterator operator--(int)
        {
            Iterator before = *this;
            --_base;
            return before;
        }
        friend bool operator==(const Iterator& a, const Iterator& b) { return a._base == b._base; }

    private:
        Base _base{};
    };
    using iterator = Iterator<false>;
    using const_iterator = Iterator<true>;

    JsonObjectMap() = default;
    template <class InputIt>
    JsonObjectMap(InputIt first, InputIt last)
    {
        for (; first != last; ++first)
            _members.insert(Pair(first->first, first->second));
    }

    iterator begin() noexcept { return iterator(_members.begin()); }
    iterator end() noexcept { return iterator(_members.end()); }
    const_iterator begin() const noexcept { return const_iterator(_members.cbegin()); }
    const_iterator end() const noexcept { return const_iterator(_members.cend()); }
    const_iterator cbegin() const noexcept { return begin(); }
    const_iterator cend() const noexcept { return end(); }

    bool empty() const noexcept { return _members.empty(); }
    size_type size() const noexcept { return _members.size(); }
    size_type max_size() const noexcept { return _members.max_size(); }
    void clear() noexcept { _members.clear(); }

    template <class K>
    iterator find(const K& key)
    {
        return iterator(_members.find(key));
    }
    template <class K>
    const_iterator find(const K& key) const
    {
        return const_iterator(_members.find(key));
    }
    template <class K>
    size_type count(const K& key) const
    {
        return _members.count(key);
    }

    T& operator[](const Key& key) { return _members[key]; }
    T& operator[](Key&& key) { return _members[std::move(key)]; }

    template <class... Args>
    std::pair<iterator, bool> emplace(Args&&... args)
    {
        auto [it, inserted] = _members.emplace(std::forward<Args>(args)...);
        return {iterator(it), inserted};
    }
    std::pair<iterator, bool> insert(const Pair& member)
    {
        auto [it, inserted] = _members.insert(member);
        return {iterator(it), inserted};
    }
    template <class InputIt>
    void insert(InputIt first, InputIt last)
    {
        for (; first != last; ++first)
            _members.insert(Pair(first->first, first->second));
    }

    // Erasing keeps the order of the members that remain (and costs their count).
    iterator erase(const_iterator pos) { return iterator(_members.erase(pos._base)); }
    iterator erase(iterator pos) { return iterator(_members.erase(pos._base)); }
    iterator erase(const_iterator first, const_iterator last)
    {
        return iterator(_members.erase(first._base, last._base));
    }
    template <class K, std::enable_if_t<!std::is_convertible_v<const K&, const_iterator>, int> = 0>
    size_type erase(const K& key)
    {
        return _members.erase(key);
    }

    friend bool operator==(const JsonObjectMap& a, const JsonObjectMap& b)
    {
        return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin());
    }
    friend auto operator<=>(const JsonObjectMap& a, const JsonObjectMap& b)
    {
        return std::lexicographical_compare_three_way(a.begin(), a.end(), b.begin(), b.end());
    }

private:
    Storage _members;
};
