# bash completion for qvxfer                               -*- shell-script -*-
# Loaded by bash-completion from its completions folder when qvxfer is
# first completed. It follows the tool's own reading of the command line:
# options only at the front (until the first name or "--"), --help and
# --version only as the first argument and nothing after them, -d's value
# a folder, -j's a count; the names are outlines (.fil files, and folders
# to reach them), except the second name of the two-name form, the output,
# which may be any file.

_qvxfer()
{
    local cur prev words cword split
    _init_completion -s || return

    # --help and --version answer alone: nothing follows them.
    if ((cword > 1)) && [[ ${words[1]} == @(-h|--help|--version) ]]; then
        return
    fi

    # Walks the words before the cursor as the tool reads them: what the
    # word under the cursor is (an option, an option's value, the nth name)
    # and whether a -d has made this a batch.
    local i=1 batch="" in_options=1 value="" names=0
    while ((i < cword)); do
        local word=${words[i]}
        if [[ $in_options ]]; then
            case $word in
                --) in_options="" ;;
                --output-dir=*) batch=1 ;;
                -q | --quiet | --jobs=*) ;;
                -d | --output-dir)
                    batch=1
                    ((i + 1 == cword)) && value=folder
                    ((i++))
                    ;;
                -j | --jobs)
                    ((i + 1 == cword)) && value=count
                    ((i++))
                    ;;
                *)
                    in_options=""
                    names=1
                    ;;
            esac
        else
            ((names++))
        fi
        ((i++))
    done

    # --output-dir=DIR and --jobs=N, split by _init_completion.
    if [[ $split == true && $in_options ]]; then
        case $prev in
            --output-dir) value=folder ;;
            --jobs) value=count ;;
            *) return ;;
        esac
    fi
    case $value in
        folder)
            _qvxfer_folders
            return
            ;;
        count)
            local cores
            cores=$(nproc 2>/dev/null) || cores=1
            COMPREPLY=($(compgen -W "$(seq 1 "$cores")" -- "$cur"))
            return
            ;;
    esac

    if [[ $in_options && $cur == -* ]]; then
        local options="-q --quiet -d --output-dir= -j --jobs= --"
        ((cword == 1)) && options+=" -h --help --version"
        COMPREPLY=($(compgen -W "$options" -- "$cur"))
        [[ ${COMPREPLY-} == *= ]] && compopt -o nospace
        return
    fi

    if [[ $batch ]] || ((names == 0)); then
        _qvxfer_outlines
    elif ((names == 1)); then
        _qvxfer_any_file
    fi
    # A third name of the two-name form is refused: nothing is offered.
}

# The folders that complete $cur.
_qvxfer_folders()
{
    local IFS=$'\n'
    compopt -o filenames 2>/dev/null
    COMPREPLY=($(compgen -d -- "$cur"))
}

# The outlines (.fil in any case) and folders that complete $cur; every
# file where neither completes it.
_qvxfer_outlines()
{
    local IFS=$'\n'
    compopt -o filenames 2>/dev/null
    COMPREPLY=($(compgen -f -X '!*.[Ff][Ii][Ll]' -- "$cur") $(compgen -d -- "$cur"))
    ((${#COMPREPLY[@]})) || COMPREPLY=($(compgen -f -- "$cur"))
}

# Every file and folder that completes $cur.
_qvxfer_any_file()
{
    local IFS=$'\n'
    compopt -o filenames 2>/dev/null
    COMPREPLY=($(compgen -f -- "$cur"))
}

complete -F _qvxfer qvxfer

# ex: filetype=sh
