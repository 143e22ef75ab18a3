"""Folders of images on a Dask cluster.

:func:`apply_files` reads, applies and writes each file on the cluster's
workers, as ``tamsel apply --out-dir`` does on one machine::

    import tamsel.dask

    results = tamsel.dask.apply_files(["a.png", "b.png"], "shadowed", "shadow", inputBlur=8)

Every worker needs the ``tamsel`` package and a bundle (found as
:func:`tamsel.load` finds it), and reads and writes the paths as given, so
on a cluster of several machines they name a shared file system.
"""

from __future__ import annotations

import functools
import os
from typing import Any, List, Optional, Sequence, Tuple, Union

import tamsel

__all__ = ["apply_files"]

#: One file's outcome: (input, output) when it was written, else
#: (input, the TamselError that stopped it).
FileResult = Tuple[str, Union[str, tamsel.TamselError]]


def _apply_one(
    input: str, output: str, *, name: str, parameters: dict, path: str, resolution: float
) -> Tuple[str, Any]:
    """One file on a worker: ("done", output) or ("failed", status, message),
    returned rather than raised, so that the worker logs no failure."""
    try:
        try:
            os.makedirs(os.path.dirname(output) or ".", exist_ok=True)
        except OSError as error:
            folder = os.path.dirname(output)
            raise tamsel.TamselError(
                tamsel.Status.FILE_ERROR, f"cannot make the folder '{folder}': {error.strerror}"
            ) from None
        tamsel.apply_file(name, input, output, path=path, resolution=resolution, **parameters)
        return ("done", output)
    except tamsel.TamselError as error:
        return ("failed", int(error.status), error.message)


def _outputs(given: Sequence[str], inputs: Sequence[str], out_dir: str) -> List[str]:
    by_name = {}
    outputs = []
    for shown, input in zip(given, inputs):
        output = os.path.join(out_dir, os.path.basename(input))
        if output in by_name:
            raise tamsel.TamselError(
                tamsel.Status.USAGE_ERROR, f"'{by_name[output]}' and '{shown}' would both write '{output}'"
            )
        by_name[output] = shown
        outputs.append(output)
    return outputs


def apply_files(
    paths: Sequence[Union[str, os.PathLike]],
    out_dir: Union[str, os.PathLike],
    name: str,
    *,
    client: Optional[Any] = None,
    path: str = "image",
    resolution: float = 1.0,
    **parameters: tamsel.ParameterValue,
) -> List[FileResult]:
    """Applies the filter ``name`` to every PNG file of ``paths`` on a Dask
    cluster, writing each result under its input's file name in
    ``out_dir``, as ``tamsel apply --out-dir`` writes it.

    ``client``: a ``dask.distributed.Client``, of a local cluster or of a
    real scheduler (``Client("tcp://scheduler:8786")``). Without one, the
    client current in this process is used, else a ``LocalCluster`` of
    worker processes is started for the call and closed after it.
    ``path``, ``resolution`` and ``parameters`` are those of
    :func:`tamsel.apply`.

    Relative paths are taken from this process's working folder and handed
    to the workers as absolute paths. Returns one (input, output or error)
    per input, in the order given, the input as given and the output as an
    absolute path: a file that fails does not stop the others, and its
    error is a :class:`tamsel.TamselError` with the command's status and
    message.
    Raises :class:`tamsel.TamselError` before any file is read when the
    filter, a parameter or the options are wrong for every file, or two
    inputs share a file name.
    """
    given = [os.fspath(input) for input in paths]
    # The workers do not share this process's working folder.
    inputs = [os.path.abspath(input) for input in given]
    outputs = _outputs(given, inputs, os.path.abspath(out_dir))
    if not inputs:
        return []

    if client is not None:
        return _run(client, given, inputs, outputs, name, parameters, path, resolution)
    from dask.distributed import Client, LocalCluster, get_client

    try:
        current = get_client()
    except ValueError:
        current = None
    if current is not None:
        return _run(current, given, inputs, outputs, name, parameters, path, resolution)
    with LocalCluster(processes=True) as cluster, Client(cluster) as started:
        return _run(started, given, inputs, outputs, name, parameters, path, resolution)


def _run(client, given, inputs, outputs, name, parameters, path, resolution) -> List[FileResult]:
    client.submit(tamsel._check_settings, name, path, resolution, parameters, pure=False).result()
    work = functools.partial(_apply_one, name=name, parameters=dict(parameters), path=path, resolution=resolution)
    futures = client.map(work, inputs, outputs, pure=False)
    results: List[FileResult] = []
    for input, future in zip(given, futures):
        try:
            outcome = future.result()
        except Exception as error:  # the task itself was lost: a worker died, the cluster went
            results.append(
                (input, tamsel.TamselError(tamsel.Status.FILE_ERROR, f"{input}: {type(error).__name__}: {error}"))
            )
            continue
        if outcome[0] == "done":
            results.append((input, outcome[1]))
        else:
            results.append((input, tamsel.TamselError(outcome[1], outcome[2])))
    return results
