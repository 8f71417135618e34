# bash completion of tavenh: its commands, each command's options, the values of the options
# that take a name from a fixed set, and file names for the files. Plain bash (compgen), so it
# works with or without the bash-completion package, which loads it on the first completion.

_tavenh_operations="invert posterize equalize sharpen blur filter despeckle pixelize merge"

# The options that read and write files, and the console's: every operation and chain has them.
_tavenh_run_options="-h --help --gray12 --progress -q --quiet -f --force -i --in-place -o --output-dir
    -j --jobs --threads --memory-limit --page --format --quality --compression --compression-level
    --legacy-precision"

# The options of one command, beside the run options.
_tavenh_command_options()
{
    case $1 in
    invert) echo "--roi --channels" ;;
    posterize) echo "--bits --roi --channels" ;;
    equalize) echo "--mode --roi" ;;
    sharpen | blur) echo "--strength --roi" ;;
    filter) echo "--kind --roi" ;;
    despeckle) echo "--window --threshold --roi" ;;
    pixelize) echo "--block --roi --channels" ;;
    merge) echo "--mode --roi --source-roi" ;;
    chain) echo "--roi" ;;
    esac
}

_tavenh()
{
    local cur=${COMP_WORDS[COMP_CWORD]}
    local prev=${COMP_WORDS[COMP_CWORD - 1]}
    COMPREPLY=()

    if ((COMP_CWORD == 1)); then
        if [[ $cur == -* ]]; then
            mapfile -t COMPREPLY < <(compgen -W "-h --help --version" -- "$cur")
        else
            mapfile -t COMPREPLY < <(compgen -W "$_tavenh_operations chain info" -- "$cur")
        fi
        return 0
    fi
    local command=${COMP_WORDS[1]}

    if [[ $command == info ]]; then
        if [[ $cur == -* ]]; then
            mapfile -t COMPREPLY < <(compgen -W "-h --help --json" -- "$cur")
        else
            compopt -o filenames 2>/dev/null
            mapfile -t COMPREPLY < <(compgen -f -- "$cur")
        fi
        return 0
    fi
    case " $_tavenh_operations chain " in
    *" $command "*) ;;
    *) return 0 ;; # not a command of the tool: nothing to offer
    esac

    local values=""
    case $prev in
    --kind)
        values="laplace sobel edge-horz edge-vert compass-n compass-w compass-nw direction diff-n diff-w
            diff-nw lines-horz lines-vert lines"
        ;;
    --mode)
        if [[ $command == merge ]]; then
            values="copy and or nand nor"
        else
            values="auto uniform s-curve log exp"
        fi
        ;;
    --window) values="3 5 7" ;;
    --format) values="tiff png jpeg pnm bmp webp gif" ;;
    --compression) values="none lzw deflate zstd packbits jpeg g3 g4" ;;
    -o | --output-dir)
        compopt -o filenames 2>/dev/null
        mapfile -t COMPREPLY < <(compgen -d -- "$cur")
        return 0
        ;;
    --bits | --strength | --threshold | --block | --roi | --source-roi | --channels | -j | --jobs | \
        --threads | --memory-limit | --page | --quality | --compression-level)
        return 0 # a number or a list of the user's own
        ;;
    esac
    if [[ -n $values ]]; then
        mapfile -t COMPREPLY < <(compgen -W "$values" -- "$cur")
        return 0
    fi

    if [[ $cur == -* ]]; then
        mapfile -t COMPREPLY < <(compgen -W "$(_tavenh_command_options "$command") $_tavenh_run_options" -- "$cur")
        return 0
    fi
    # The files; a chain's steps begin with an operation's name.
    compopt -o filenames 2>/dev/null
    mapfile -t COMPREPLY < <(compgen -f -- "$cur")
    if [[ $command == chain ]]; then
        local step
        while read -r step; do
            [[ -n $step ]] && COMPREPLY+=("$step")
        done < <(compgen -W "$_tavenh_operations" -- "$cur")
    fi
    return 0
}

complete -F _tavenh tavenh
