// Function names as a reader shows them (fault/report_frames.hpp), demangled within bounds.
//
// The toolchain's demangler (abi::__cxa_demangle) cannot be bounded from outside. It expands every
// back-reference of a name in full, so a few hundred bytes of nested substitutions print as
// hundreds of megabytes, in time and memory to match; parts of its printing (looking for a
// parameter pack) walk such a name the same way without printing anything. So a name is sized up
// first, and only a name of bounded size reaches it:
//
// - a name longer than max_mangled_length is shown as it is: both parsers below take stack and
//   time in proportion to the name;
// - LLVM's parser of mangled names (its header, the parse alone) builds the name's tree, in which
//   each back-reference is the node it refers to, shared. The size of the tree with every
//   back-reference expanded, and a pack expansion counted once for each element a pack of the
//   name may hold, is what a printer of the name walks; it is counted in time linear in the tree,
//   each shared node once, and a name whose count passes max_expanded_nodes is shown as it is (as
//   is one the parser does not take: it only looks mangled);
// - the toolchain's demangler then prints it, as c++filt and the debuggers show names, and a text
//   longer than max_demangled_length is shown as the name itself.

#include <cxxabi.h>
#include <llvm/Demangle/ItaniumDemangle.h>

#include <algorithm>
#include <cstddef>
#include <cstdlib>
#include <memory>
#include <new>
#include <string>
#include <string_view>
#include <type_traits>
#include <unordered_map>
#include <vector>

#include "fault/report_frames.hpp"

namespace fault {

namespace {

namespace itanium = llvm::itanium_demangle;

// The parser's nodes, freed together with it; as LLVM's own allocator does, it never runs their
// destructors, which release nothing.
class NodeArena {
public:
    NodeArena() = default;
    NodeArena(const NodeArena&) = delete;
    NodeArena& operator=(const NodeArena&) = delete;

    void reset() { blocks_.clear(); }

    template <class T, class... Args>
    T* makeNode(Args&&... args) {
        return new (allocate(sizeof(T))) T(std::forward<Args>(args)...);
    }

    void* allocateNodeArray(std::size_t count) { return allocate(count * sizeof(itanium::Node*)); }

private:
    void* allocate(std::size_t size) {
        blocks_.push_back(std::make_unique<Block[]>((size + sizeof(Block) - 1) / sizeof(Block)));
        return blocks_.back().get();
    }

    struct alignas(std::max_align_t) Block {
        unsigned char bytes[sizeof(std::max_align_t)];
    };
    std::vector<std::unique_ptr<Block[]>> blocks_;
};

using Parser = itanium::ManglingParser<NodeArena>;

// The size of a name's tree with its shared nodes expanded, as a count that stops growing past
// the bound (so that it cannot overflow).
class ExpandedSize {
public:
    explicit ExpandedSize(std::size_t bound) : bound_(bound) {}

    // The widest pack of the tree: the most times a pack expansion prints its pattern.
    std::size_t widest_pack(const itanium::Node* root) {
        widest_ = 1;
        seen_.clear();
        visit_packs(root);
        return widest_;
    }

    std::size_t of(const itanium::Node* node, std::size_t pack_width) {
        if (node == nullptr) return 0;
        if (const auto known = sizes_.find(node); known != sizes_.end()) return known->second;
        // A node met again on its own path (a template parameter that refers back) counts as over.
        sizes_[node] = bound_ + 1;
        std::size_t size = 1;
        for_each_child(node, [&](const itanium::Node* child) { size = add(size, of(child, pack_width)); });
        if (node->getKind() == itanium::Node::KParameterPackExpansion) size = multiply(size, pack_width);
        sizes_[node] = size;
        return size;
    }

private:
    std::size_t add(std::size_t a, std::size_t b) const { return std::min(a + b, bound_ + 1); }
    std::size_t multiply(std::size_t a, std::size_t b) const {
        return a > bound_ / b ? bound_ + 1 : std::min(a * b, bound_ + 1);
    }

    // Hands each argument of a node's constructor that is a node, or an array of nodes, to each.
    template <class Each>
    struct Children {
        Each* each;
        void operator()() const {}
        template <class First, class... Rest>
        void operator()(First first, Rest... rest) const {
            one(first);
            (*this)(rest...);
        }
        template <class T>
        requires std::is_base_of_v<itanium::Node, T>
        void one(T* node) const {
            if (node != nullptr) (*each)(node);
        }
        void one(itanium::NodeArray nodes) const {
            for (const itanium::Node* node : nodes) (*each)(node);
        }
        template <class T>
        void one(const T&) const {}
    };

    template <class Each>
    static void for_each_child(const itanium::Node* node, Each&& each) {
        const Children<std::remove_reference_t<Each>> children{&each};
        node->visit([&](const auto* derived) {
            using Derived = std::remove_cv_t<std::remove_pointer_t<decltype(derived)>>;
            if constexpr (std::is_same_v<Derived, itanium::ForwardTemplateReference>) {
                // Resolved by the parser once the template's arguments are read.
                children.one(derived->Ref);
            } else {
                derived->match(children);
            }
        });
    }

    void visit_packs(const itanium::Node* node) {
        if (node == nullptr || !seen_.emplace(node, 0).second) return;
        if (node->getKind() == itanium::Node::KParameterPack ||
            node->getKind() == itanium::Node::KTemplateArgumentPack) {
            std::size_t width = 0;
            for_each_child(node, [&](const itanium::Node*) { ++width; });
            widest_ = std::max(widest_, width);
        }
        for_each_child(node, [&](const itanium::Node* child) { visit_packs(child); });
    }

    std::size_t bound_;
    std::size_t widest_ = 1;
    std::unordered_map<const itanium::Node*, std::size_t> sizes_;
    std::unordered_map<const itanium::Node*, std::size_t> seen_;
};

struct FreeText {
    void operator()(char* text) const noexcept { std::free(text); }
};

enum class Size { bounded, unbounded, not_a_name };

// Whether the toolchain's demangler may be given the name: its printing is bounded.
Size sized_up(const std::string& linkage_name) {
    Parser parser(linkage_name.data(), linkage_name.data() + linkage_name.size());
    const itanium::Node* const root = parser.parse();
    if (root == nullptr) return Size::not_a_name;
    ExpandedSize size(max_expanded_nodes);
    const std::size_t pack_width = size.widest_pack(root);
    return size.of(root, pack_width) <= max_expanded_nodes ? Size::bounded : Size::unbounded;
}

}  // namespace

std::string demangled_name(std::string_view name, bool* too_large) {
    if (too_large != nullptr) *too_large = false;
    // Every C++ linkage name starts so; a C name never does. The demangler reads up to a zero byte.
    if (!name.starts_with("_Z") || name.find('\0') != std::string_view::npos) return std::string(name);
    const std::string linkage_name(name);
    const auto as_it_is = [&] {
        if (too_large != nullptr) *too_large = true;
        return linkage_name;
    };
    if (name.size() > max_mangled_length) return as_it_is();
    switch (sized_up(linkage_name)) {
        case Size::bounded: break;
        case Size::unbounded: return as_it_is();
        // The parser knows every name the compilers make: what it does not take only looks mangled.
        case Size::not_a_name: return linkage_name;
    }
    int status = 0;
    const std::unique_ptr<char, FreeText> demangled(
        abi::__cxa_demangle(linkage_name.c_str(), nullptr, nullptr, &status));
    if (status == -1) throw std::bad_alloc();
    // A name that only looks mangled is shown as it is.
    if (status != 0 || demangled == nullptr) return linkage_name;
    if (std::string_view(demangled.get()).size() > max_demangled_length) return as_it_is();
    return std::string(demangled.get());
}

}  // namespace fault
