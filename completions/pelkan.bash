# bash completion for pelkan, the LHA archiver

# The options each command takes; every command takes -h, --help and --version too.
_pelkan_options()
{
    case $1 in
        a) echo "-m -1 -2 -3 -4 -5 -6 -7 -8 -9 --classic -L -r -p -C -P -D -i --segments --segment-size --prompt-segments -q -n -v" \
                "--exclude" ;;
        x) echo "-C -P --safe -i --absolute-paths --mac-data-fork --segments --prompt-segments -q" \
                "-f -k -j -n -v --exclude" ;;
        e) echo "-C -P --safe -i --mac-data-fork --segments --prompt-segments -q -f -k -j -n -v" \
                "--exclude" ;;
        u | f) echo "-m -1 -2 -3 -4 -5 -6 -7 -8 -9 --classic -L -r -p -C -P -i -q -n -v --exclude" ;;
        m) echo "-m -1 -2 -3 -4 -5 -6 -7 -8 -9 --classic -L -r -p -C -P -D -i -q -n -v --exclude" ;;
        t) echo "-P -i --segments --prompt-segments -q -v --exclude" ;;
        l) echo "-P --segments --prompt-segments -q --tsv --exclude" ;;
        v) echo "-P --segments --prompt-segments -q --exclude" ;;
        d) echo "-P -i -q -n -v" ;;
        p) echo "-P -q --mac-data-fork" ;;
        *) echo "-m -1 -2 -3 -4 -5 -6 -7 -8 -9 --classic -L -r -p -C -P --safe -D -i --absolute-paths --mac-data-fork --segments" \
                "--segment-size" \
                "--prompt-segments -q --tsv --exclude -f -k -j -n -v" ;;
    esac
    echo "--encoding -h --help --version"
}

_pelkan()
{
    local cur=${COMP_WORDS[COMP_CWORD]} prev=
    ((COMP_CWORD > 0)) && prev=${COMP_WORDS[COMP_CWORD - 1]}
    COMPREPLY=()

    # What the words before this one say: the command, the archive, --segments DIR.
    local command= archive= segments= value_of= ended= word i
    for ((i = 1; i < COMP_CWORD; i++)); do
        word=${COMP_WORDS[i]}
        if [[ -n $value_of ]]; then
            [[ $value_of == --segments ]] && segments=$word
            value_of=
        elif [[ -z $ended && $word == -- ]]; then
            ended=1
        elif [[ -z $ended && $word == @(-m|-L|-C|-P|--segments|--segment-size|--exclude|--encoding) ]]; then
            value_of=$word
        elif [[ -z $ended && $word == --segments=* ]]; then
            segments=${word#--segments=}
        elif [[ -n $ended || $word != -?* ]]; then
            if [[ -z $command ]]; then
                # lha's letters glued to the command ("xf", "a2") change no completion.
                command=${word:0:1}
            elif [[ -z $archive ]]; then
                archive=$word
            fi
        fi
    done

    if [[ -n $value_of ]]; then
        case $value_of in
            -m) COMPREPLY=($(compgen -W "lh0 lh1 lh5 lh6 lh7" -- "$cur")) ;;
            -L) COMPREPLY=($(compgen -W "0 1 2" -- "$cur")) ;;
            --encoding) COMPREPLY=($(compgen -W "shift_jis cp437 latin1 utf-8 raw" -- "$cur")) ;;
            -C | --segments)
                compopt -o filenames 2>/dev/null
                COMPREPLY=($(compgen -d -- "$cur"))
                ;;
        esac
        return
    fi

    if [[ -z $ended && $cur == -* ]]; then
        COMPREPLY=($(compgen -W "$(_pelkan_options "$command")" -- "$cur"))
        return
    fi

    if [[ -z $command ]]; then
        COMPREPLY=($(compgen -W "a x t l v d p e u m f" -- "$cur"))
    elif [[ -z $archive ]]; then
        # A segment set's base name names no file here.
        [[ -n $segments ]] && return
        # LHA archives and the directories that may hold them; "-" for the standard streams.
        compopt -o filenames 2>/dev/null
        local file
        while IFS= read -r file; do
            if [[ -d $file || $file == *.@(lzh|lha|LZH|LHA) ]]; then
                COMPREPLY+=("$file")
            fi
        done < <(compgen -f -- "$cur")
        [[ -z $cur ]] && COMPREPLY+=(-)
    elif [[ $command == [aumf] ]]; then
        compopt -o filenames 2>/dev/null
        COMPREPLY=($(compgen -f -- "$cur"))
    elif [[ $command == [xtpdlve] && $archive != - ]]; then
        # The archive's stored names, with "/" between directories.
        local -a listing=(l --tsv)
        [[ -n $segments ]] && listing+=(--segments "$segments")
        local name
        while IFS= read -r name; do
            name=${name//\\//}
            [[ $name == "$cur"* ]] && COMPREPLY+=("$name")
        done < <("${COMP_WORDS[0]}" "${listing[@]}" -- "$archive" 2>/dev/null | cut -f1)
    fi
}

complete -F _pelkan pelkan
