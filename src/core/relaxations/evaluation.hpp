// evaluation.hpp: polynomials of moments read against a relaxation.
//
// A relaxation records each moment once, under its canonical monomial. These
// functions say which recorded moment a monomial or a polynomial reads:
//
//   positions_of(matrix, m)      where m stands in one matrix: m itself, else
//                                its adjoint (not rewritten)
//   moment_of(record, m)         the canonical moment of m (rewritten, looked
//                                up in the moment matrix of m's party)
//   moment_terms(record, P)      per term of P: coefficient, canonical moment,
//                                and whether the term reads its conjugate
//   split_into_real_and_imaginary_parts(record, P)
//                                the real and imaginary parts of P as linear
//                                forms over the real and imaginary parts of
//                                the moments
//
// The binding only converts the results into Python objects.
#pragma once

#include <map>
#include <optional>
#include <type_traits>
#include <vector>

#include "common/result.hpp"
#include "common/text.hpp"
#include "relaxations/sdp_relaxation.hpp"

namespace tessarin {

// The positions that index `monomial` in `matrix`: the entry of the monomial
// itself, else that of its adjoint as it stands, whose adjoint positions
// serve when it has them. A Key failure when neither is recorded.
template <MonomialType M, typename C>
Result<PositionMap<C>> positions_of(const MomentMatrix<M, C>& matrix, const M& monomial) {
    if (const auto entry = matrix.find(monomial)) return entry->positions;
    if (const auto entry = matrix.find(monomial.adjoint()))
        return entry->has_adjoint ? entry->adjoint_positions : entry->positions;
    return fail(str_format("Couldn't find monomial {} in the moment matrix.", monomial), ErrorKind::Key);
}

// The canonical monomial of `monomial` in one matrix of the record: with
// the substitutions (get_canonical), or, for a relaxation built from normal
// forms, the monomial itself, else the normal form of its adjoint when that
// is one monomial with coefficient 1.
template <MonomialType M, typename C>
Result<Canonical<M>> canonical_in(const SdpRelaxation<M, C>& record, const MomentMatrix<M, C>& matrix,
                                  const M& monomial) {
    if (!record.rules) return get_canonical(matrix, monomial, record.substitution_strategy, record.substitutions);
    if (const auto entry = matrix.find(monomial)) return Canonical<M>{monomial, false, entry->real_valued()};
    NormalForms<M, C> forms(*record.rules);
    TESSARIN_TRY(const auto* adjoint, forms.of(monomial.adjoint()));
    if (adjoint->size() == 1 && adjoint->terms()[0].coefficient == one<C>()) {
        const M& key = adjoint->terms()[0].monomial;
        if (const auto entry = matrix.find(key)) return Canonical<M>{key, true, entry->real_valued()};
    }
    return fail(str_format("Couldn't find monomial {} or its adjoint in the moment matrix.", monomial));
}

// The canonical moment of `monomial` in the relaxation: looked up in the
// moment matrix of the monomial's party, with the relaxation's rules. Moment
// matrices that share moments (several moment matrices over one identifier)
// may hold it in any of them; the failure is that of the party's own matrix.
template <MonomialType M, typename C>
Result<Canonical<M>> moment_of(const SdpRelaxation<M, C>& record, const M& monomial) {
    auto matrix = record.moment_matrices.find(monomial.moment_matrix_id());
    Result<Canonical<M>> found =
        matrix == record.moment_matrices.end()
            ? fail(str_format("Couldn't find the moment matrix identifier {} associated to the monomial {} in the "
                              "moment matrices.",
                              monomial.moment_matrix_id(), monomial))
            : canonical_in(record, matrix->second, monomial);
    if (found) return found;
    for (const auto& [key, other] : record.moment_matrices) {
        if (matrix != record.moment_matrices.end() && key == matrix->first) continue;
        if (other.entry_count() == 0 || other.monomial(0).moment_matrix_id() == key) continue;
        auto elsewhere = canonical_in(record, other, monomial);
        if (elsewhere) return elsewhere;
    }
    return found;
}

// One term c m of a polynomial read as a moment: c times the moment of
// `moment`, or of its complex conjugate when `conjugate` (m stands for the
// adjoint of a complex-valued moment).
template <MonomialType M, typename C>
struct MomentTerm {
    M moment;
    C coefficient;
    bool conjugate;
};

// Every term of `polynomial`, in its order, as the moment it reads, or why it
// reads none: a caller evaluating the terms keeps going past a failure.
template <MonomialType M, typename C>
std::vector<Result<MomentTerm<M, C>>> moment_terms(const SdpRelaxation<M, C>& record,
                                                   const Polynomial<M, C>& polynomial) {
    std::vector<Result<MomentTerm<M, C>>> terms;
    terms.reserve(polynomial.size());
    for (const auto& [m, c] : polynomial.terms()) {
        auto canonical = moment_of(record, m);
        if (!canonical) {
            terms.push_back(fail(std::move(canonical).error()));
            continue;
        }
        const bool conjugate = canonical->found_as_adjoint && !canonical->real_valued;
        terms.push_back(MomentTerm<M, C>{std::move(canonical->monomial), c, conjugate});
    }
    return terms;
}

// a p + b q for a moment p + i q; `second` (b) is absent for a real-valued
// moment, which has no q.
struct LinearForm {
    double first = 0.0;
    std::optional<double> second;
};

// Re(P) and Im(P) as linear forms keyed by canonical moment, in monomial
// order, without the entries that vanish.
template <MonomialType M>
struct RealImaginaryParts {
    std::map<M, LinearForm> real;
    std::map<M, LinearForm> imaginary;
};

// For each term c m of P with canonical moment mu = p + i q:
//   mu real-valued:            c mu = Re(c) p + i Im(c) p;
//   m recorded as itself:      c mu = (cr p - ci q) + i (ci p + cr q);
//   m the adjoint of mu:       c conj(mu) = (cr p + ci q) + i (ci p - cr q).
template <MonomialType M, typename C>
Result<RealImaginaryParts<M>> split_into_real_and_imaginary_parts(const SdpRelaxation<M, C>& record,
                                                                  const Polynomial<M, C>& polynomial) {
    RealImaginaryParts<M> parts;
    for (const auto& [m, c] : polynomial.terms()) {
        double cr = 0.0, ci = 0.0;
        if constexpr (std::is_same_v<C, double>) {
            cr = c;
        } else {
            cr = c.re;
            ci = c.im;
        }
        TESSARIN_TRY(auto canonical, moment_of(record, m));
        const M& mu = canonical.monomial;
        if (canonical.real_valued) {
            for (auto [part, value] : {std::pair{&parts.real, cr}, std::pair{&parts.imaginary, ci}}) {
                auto [it, created] = part->try_emplace(mu, LinearForm{value, std::nullopt});
                if (!created) it->second.first += value;
            }
            continue;
        }
        const double s = canonical.found_as_adjoint ? 1.0 : -1.0;
        auto add = [&](std::map<M, LinearForm>& part, double first, double second) -> bool {
            auto [it, created] = part.try_emplace(mu, LinearForm{first, second});
            if (created) return true;
            if (!it->second.second) return false;
            it->second.first += first;
            *it->second.second += second;
            return true;
        };
        if (!add(parts.real, cr, s * ci) || !add(parts.imaginary, ci, -s * cr)) {
            return fail(
                "Canonical monomial inconsistently marked as real and non-real. This is likely an error on "
                "our part, so feel free to open an issue!",
                ErrorKind::Internal);
        }
    }
    for (auto* part : {&parts.real, &parts.imaginary}) {
        std::erase_if(*part, [](const auto& item) {
            const LinearForm& form = item.second;
            return form.first == 0.0 && (!form.second || *form.second == 0.0);
        });
    }
    return parts;
}

}  // namespace tessarin
