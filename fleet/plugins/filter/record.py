# -*- coding: utf-8 -*-
# The host records of the rollout's report: a run that changes nothing about
# a host leaves its record as it was, time and all, so that a run with
# nothing to do rewrites no file and reports nothing changed.

from __future__ import absolute_import, division, print_function

__metaclass__ = type

DOCUMENTATION = r"""
name: kept_record
short_description: The record to write for a host, or its previous one when nothing changed
version_added: "1.0.0"
author: kelvane-flash-update developers
description:
  - Given the record made now and the record in the report (an empty
    dictionary when there is none), returns the previous record as it stands
    when the host has nothing to do and its boards are as that record left
    them (it was updated, restored or had nothing to do), or when the two differ only
    in their time (C(recorded)); otherwise the record made now.
positional: _input, previous
options:
  _input:
    description: The record made now.
    type: dict
    required: true
  previous:
    description: The record in the report, or an empty dictionary.
    type: dict
    required: true
"""

EXAMPLES = r"""
content: "{{ record | kelvane.flash.kept_record(previous) | to_nice_json }}"
"""

RETURN = r"""
_value:
  description: The record to write.
  type: dict
"""

# The statuses after which a host's boards are as its record's "after" says.
SETTLED = ("updated", "nothing to do", "restored")


def kept_record(record, previous):
    if not previous:
        return record
    if (record.get("status") == "nothing to do" and previous.get("status") in SETTLED
            and previous.get("after") == record.get("after") and previous.get("order") == record.get("order")):
        return previous
    timeless = dict((k, v) for k, v in record.items() if k != "recorded")
    if timeless == dict((k, v) for k, v in previous.items() if k != "recorded"):
        return previous
    return record


class FilterModule(object):

    def filters(self):
        return {"kept_record": kept_record}
