// constraint.hpp: the record of a comparison between algebra values, and its
// conversion into the forms a relaxation needs.
//
// A constraint holds a left side, a right side (each a polynomial or a
// scalar) and a kind: Equality (lhs = rhs) or Inequality (lhs >= rhs). There
// is no less-or-equal kind: a <= b is stored as b >= a.
#pragma once

#include <cstdint>
#include <string>
#include <utility>
#include <variant>

#include "common/result.hpp"
#include "common/text.hpp"
#include "polynomials/polynomial.hpp"
#include "polynomials/traits.hpp"

namespace tessarin {

enum class ConstraintKind : std::uint8_t { Equality = 0, Inequality = 1 };

// Either a polynomial or a scalar of the coefficient type.
template <MonomialType M, Coefficient C>
class ConstraintSide {
   public:
    using polynomial_type = Polynomial<M, C>;

    ConstraintSide(polynomial_type polynomial) : value_(std::move(polynomial)) {}
    ConstraintSide(C scalar) : value_(scalar) {}

    bool is_polynomial() const { return std::holds_alternative<polynomial_type>(value_); }
    bool is_scalar() const { return std::holds_alternative<C>(value_); }
    const polynomial_type& polynomial() const& { return std::get<polynomial_type>(value_); }
    polynomial_type&& polynomial() && { return std::get<polynomial_type>(std::move(value_)); }
    C scalar() const { return std::get<C>(value_); }

    friend bool operator==(const ConstraintSide&, const ConstraintSide&) = default;

    // A polynomial in its text form, a scalar in the number format.
    friend void display_to(std::string& out, const ConstraintSide& side) {
        if (side.is_polynomial())
            display_to(out, side.polynomial());
        else
            display_to(out, side.scalar());
    }

   private:
    std::variant<polynomial_type, C> value_;
};

template <MonomialType M, Coefficient C>
struct Constraint {
    ConstraintSide<M, C> lhs;
    ConstraintSide<M, C> rhs;
    ConstraintKind kind = ConstraintKind::Equality;

    bool is_equality() const { return kind == ConstraintKind::Equality; }
    bool is_inequality() const { return kind == ConstraintKind::Inequality; }

    friend bool operator==(const Constraint&, const Constraint&) = default;

    // "Constraint(x_(0) >= 0)".
    friend void display_to(std::string& out, const Constraint& c) {
        out.append("Constraint(");
        display_to(out, c.lhs);
        out.append(c.kind == ConstraintKind::Equality ? " == " : " >= ");
        display_to(out, c.rhs);
        out.push_back(')');
    }
};

// A real constraint as a complex one, side by side: a scalar x becomes
// (x, 0.0), a polynomial is promoted; the kind is kept.
template <MonomialType M>
ConstraintSide<M, Complex64> promote(const ConstraintSide<M, double>& side) {
    if (side.is_polynomial()) return promote(side.polynomial());
    return to_coefficient<Complex64>(side.scalar());
}
template <MonomialType M>
Constraint<M, Complex64> promote(const Constraint<M, double>& c) {
    return {promote(c.lhs), promote(c.rhs), c.kind};
}

// The constraint as one polynomial (for operator constraints): L - R, or the
// scalar sum when one side is a scalar (its warning and failure apply). The
// kind is not used; the caller keeps it.
template <MonomialType M, Coefficient C>
Result<Polynomial<M, C>> into_polynomial_diff(Constraint<M, C> c) {
    if (c.lhs.is_polynomial()) {
        if (c.rhs.is_polynomial()) return c.lhs.polynomial() - c.rhs.polynomial();
        return scalar_add(c.lhs.polynomial(), -c.rhs.scalar());
    }
    if (c.rhs.is_polynomial()) return scalar_rsub(c.lhs.scalar(), c.rhs.polynomial());
    return fail("Both sides of an operator constraint cannot be scalars.");
}

// The constraint as (P, s) meaning P = s (Equality) or P >= s (Inequality),
// for moment and normalization constraints. x >= R becomes (-R, -x).
template <MonomialType M, Coefficient C>
Result<std::pair<Polynomial<M, C>, C>> into_poly_scalar_tuple(Constraint<M, C> c) {
    if (c.lhs.is_polynomial()) {
        if (c.rhs.is_polynomial())
            return fail("Cannot convert this constraint to a (polynomial, scalar) form as both sides are polynomials.");
        return std::pair{std::move(c.lhs).polynomial(), c.rhs.scalar()};
    }
    if (!c.rhs.is_polynomial())
        return fail("Cannot convert this constraint to a (polynomial, scalar) form as both sides are scalars.");
    if (c.kind == ConstraintKind::Equality) return std::pair{std::move(c.rhs).polynomial(), c.lhs.scalar()};
    return std::pair{-std::move(c.rhs).polynomial(), -c.lhs.scalar()};
}

}  // namespace tessarin
