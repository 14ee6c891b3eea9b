# Operations of one kernel entry by stage, from clang's assembly with line tables
# (-gline-tables-only): every instruction goes to the section of the kernel text
# its source line lies in. The sections are the text's own headings
# ("/* ----- Keccak */"); scripts/kernel-report runs this for each build.
#
#   awk -f kernel-report-stages.awk -v kernel=heavy_hash -v isa=amd|ptx KERNEL.cl ASSEMBLY.s
#
# Prints one line: "stage=ops" for Keccak, product, BLAKE3, nonce (the nonce and
# the top-word test), other (the entry's own lines), then "off=ops" (xoshiro and
# the share path: not run by a lean work item below no target), and for AMD
# "salu=N issue=N" (scalar instructions, vector issue slots), for PTX
# "const_loads=N".
#
# What counts as an operation. AMD: every vector ALU instruction (v_), a dual
# instruction (v_dual_) as two; scalar instructions are counted apart, since they
# run once per wave beside the vector ones. PTX: every instruction but loads,
# stores, atomics, branches and the moves that only pair or split 32-bit
# registers; one on 64-bit integers counts twice, since the hardware works in
# 32-bit halves.

function stage_of(title) {
    if (title == "Keccak") return "keccak"
    if (title == "matrix product") return "product"
    if (title == "BLAKE3") return "blake3"
    if (title == "nonce" || title == "target") return "nonce"
    if (title ~ /^xoshiro/ || title == "share") return "off"
    return "other"
}

# Pass 1: the kernel text, its sections by line.
FNR == NR {
    if (match($0, /^\/\* -+ .* \*\/$/)) {
        title = $0
        sub(/^\/\* -+ /, "", title)
        sub(/ \*\/$/, "", title)
        current = stage_of(title)
    }
    section[FNR] = current == "" ? "other" : current
    next
}

# Pass 2: the assembly.
FNR == 1 { kernel_base = ARGV[1]; sub(/.*\//, "", kernel_base) }

# File numbers: the kernel text's, and every other (included headers, libraries).
/^[[:space:]]*\.file[[:space:]]/ {
    line = $0
    kernel_file[$2] = index(line, "\"" kernel_base "\"") > 0 || line ~ ("/" kernel_base "\"")
    next
}

# The entry's body: AMD from its label to .Lfunc_end, PTX from .entry to the
# closing brace.
isa == "amd" && $1 == kernel ":" { body = 1; where = ""; next }
isa == "amd" && body && /^\.Lfunc_end[0-9]+:/ { body = 0; next }
isa == "ptx" && $1 == ".visible" && $2 == ".entry" && $3 == kernel "(" { body = 1; where = ""; next }
isa == "ptx" && body && /^}/ { body = 0; next }
!body { next }

# Operations are kept by file and line until the end: PTX names its files last.
/^[[:space:]]*\.loc[[:space:]]/ { where = $2 SUBSEP $3; next }

isa == "amd" && /^[[:space:]]+v_/ {
    if ($1 == "v_nop") next
    at[where] += ($1 ~ /^v_dual_/) ? 2 : 1
    issue++
    next
}
isa == "amd" && /^[[:space:]]+s_/ {
    if ($1 ~ /^s_(load|buffer_load|waitcnt|branch|cbranch|endpgm|nop|delay_alu|clause|setprio|sendmsg|barrier|inst_prefetch|code_end|dcache|icache|sleep|getpc|setpc|swappc)/) next
    salu++
    next
}

isa == "ptx" && /^[[:space:]]+(@!?%p[0-9]+[[:space:]]+)?[a-z]/ && /;[[:space:]]*$/ {
    op = $1
    if (op ~ /^@/) op = $2
    if (op ~ /^\./) next
    if (op ~ /^ld\.const/) { const_loads++; next }
    if (op ~ /^(ld|st|atom|red|bra|ret|exit|call|bar|membar|fence)(\.|$)/) next
    if (op ~ /^mov\.b64$/ && $0 ~ /\{/) next
    if (op ~ /^cvt\.u32\.u64$/) next
    at[where] += (op ~ /\.(b|u|s)64($|\.)/) ? 2 : 1
    next
}

END {
    for (w in at) {
        split(w, fl, SUBSEP)
        ops[(w != "" && kernel_file[fl[1]] && (fl[2] in section)) ? section[fl[2]] : "other"] += at[w]
    }
    printf "keccak=%d product=%d blake3=%d nonce=%d other=%d off=%d", ops["keccak"], ops["product"],
           ops["blake3"], ops["nonce"], ops["other"], ops["off"]
    if (isa == "amd") printf " salu=%d issue=%d\n", salu, issue
    else printf " const_loads=%d\n", const_loads
}
